#!/usr/bin/env bash
# Two builds' benchmarks side by side in one run: rounds of both programs, in a random order each
# round, each with repetitions in a random interleaving, pinned to the same cores; then each
# benchmark's median and spread (lowest and highest) over every repetition, for both builds.
#
#   bench/ab.sh OLD_BENCH NEW_BENCH FILTER [ROUNDS] [REPETITIONS] [CPUS]
#
# OLD_BENCH and NEW_BENCH are corvane_bench programs of the two builds (the same benchmark
# sources built against each tree); FILTER is a --benchmark_filter; ROUNDS (3) times REPETITIONS
# (3) repetitions per build; CPUS (2-5) the cores for taskset. The load average before and after
# is printed with the table, since the machine may be shared.
set -euo pipefail
old=$1
new=$2
filter=$3
rounds=${4:-3}
repetitions=${5:-3}
cpus=${6:-2-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); cores $cpus; $rounds rounds of $repetitions"
for ((round = 0; round < rounds; ++round)); do
  order=(old new)
  if ((RANDOM % 2)); then order=(new old); fi
  for which in "${order[@]}"; do
    program=$old
    [ "$which" = new ] && program=$new
    taskset -c "$cpus" "$program" --benchmark_filter="$filter" \
      --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
      --benchmark_out="$out/run.json" --benchmark_out_format=json >/dev/null 2>&1
    # One line per key in the JSON; each repetition is a run of type "iteration".
    awk -v which="$which" '
      /"name":/ { name = $2; gsub(/[",]/, "", name) }
      /"run_type":/ { iteration = $2 ~ /iteration/ }
      /"real_time":/ { time = $2; gsub(/,/, "", time) }
      /"time_unit":/ { if (iteration) { u = $2; gsub(/[",]/, "", u); print which "," name "," time "," u } }
    ' "$out/run.json" >>"$out/rows.csv"
  done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

# The build, the benchmark, its real (or manual) time and the unit, per repetition.
awk -F, '
  {
    name = $2; key = $1 SUBSEP name
    values[key] = values[key] " " $3; unit[name] = $4; names[name] = 1
  }
  function stats(list, out,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; --j) {
      t = a[j]; a[j] = a[j - 1]; a[j - 1] = t
    }
    out["n"] = n
    out["median"] = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    out["low"] = a[1]; out["high"] = a[n]
  }
  END {
    printf "%-44s %5s %26s %26s %7s\n", "benchmark", "n", "old median [low, high]", \
      "new median [low, high]", "new/old"
    for (name in names) {
      if (!((("old" SUBSEP name) in values) && (("new" SUBSEP name) in values))) continue
      stats(values["old" SUBSEP name], o); stats(values["new" SUBSEP name], w)
      printf "%-44s %2d/%-2d %9.4g [%6.4g, %6.4g] %9.4g [%6.4g, %6.4g] %7.3f %s\n", name, o["n"], \
        w["n"], o["median"], o["low"], o["high"], w["median"], w["low"], w["high"], \
        w["median"] / o["median"], unit[name]
    }
  }' "$out/rows.csv" | sort
