# Sourced by the set-up scripts: installs those of the given Debian packages that are missing.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Build and console tools only: recommended desktop packages are not needed.
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
