# shellcheck shell=bash
# Sourced by the set-up scripts: installs those of the given Debian packages that are missing.
#
# Another installation running at the same time (an unattended upgrade, a second set-up script)
# holds apt's and dpkg's locks. We wait for it, up to CORVANE_APT_WAIT seconds (20 minutes by
# default), instead of failing: dpkg's lock through apt's own timeout, the package lists' and
# the download folder's locks (which apt does not wait for) by trying again every few seconds.

corvane_apt_wait=${CORVANE_APT_WAIT:-1200}

# apt-get with the given arguments, tried again while another process holds one of its locks.
apt_get_waiting() {
  local deadline=$((SECONDS + corvane_apt_wait)) log status said=""
  log=$(mktemp)
  while :; do
    status=0
    apt-get -o DPkg::Lock::Timeout="$corvane_apt_wait" "$@" 2>"$log" || status=$?
    if [ "$status" -ne 0 ] && [ "$SECONDS" -lt "$deadline" ] &&
      grep -qE 'Could not get lock|Unable to (lock|acquire)' "$log"; then
      if [ -z "$said" ]; then
        echo "Another package installation is running; waiting for it to finish." >&2
        said=yes
      fi
      sleep 5
      continue
    fi
    cat "$log" >&2
    rm -f "$log"
    return "$status"
  done
}

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get_waiting update -qq
  # Build and console tools only: recommended desktop packages are not needed.
  apt_get_waiting install -y -qq --no-install-recommends "${missing[@]}"
}
