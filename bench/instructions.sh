#!/usr/bin/env bash
# Instructions per sample, counted by callgrind: a stable figure beside the timings, which move
# with the machine's load. For Output with the defaults and the three parts it is measured
# against (the bare kernel, one noise sample, one gradient lookup), and the host round trip's
# parts, each inclusive of what it calls:
#
#   bench/instructions.sh [corvane_bench]      (default: build/default/bench/corvane_bench)
#
# Needs valgrind. Takes about a minute.
set -euo pipefail
bench=${1:-build/default/bench/corvane_bench}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --compress-strings=no --compress-pos=no --callgrind-out-file="$out" \
  "$bench" --benchmark_min_time=0.05 \
  --benchmark_filter='^BM_(Output|BareKernel|NoiseSample|GradientLookup|GradientPrepareRelease|ClassTableCall|ServiceActiveDocument|ServiceRenderDataPrepareRelease|ServiceChildSample)$' \
  >/dev/null 2>&1
# Every call into a function: its count and its inclusive cost, summed over the call sites.
awk '
  /^cfn=/ { target = substr($0, 5); next }
  /^calls=/ { split(substr($0, 7), a, " "); n = a[1]; pending = 1; next }
  pending { pending = 0; calls[target] += n; cost[target] += $2; next }
  # The shortest name that starts with the pattern: the function itself, not a lambda inside it.
  function find(pat,   t, best) {
    best = ""
    for (t in calls) if (index(t, pat) == 1 && (best == "" || length(t) < length(best))) best = t
    return best
  }
  function per(what, pat, perPat,   t, u) {
    t = find(pat); u = perPat == "" ? t : find(perPat)
    if (t == "" || u == "") { printf "%-44s (not run)\n", what; return 0 }
    printf "%-44s %8.1f\n", what, cost[t] / calls[u]; return cost[t] / calls[u]
  }
  END {
    printf "%-44s %8s\n", "instructions per call", "Ir"
    o = per("Output (host call through the class table)", "corvane::host::PluginShader::Sample(")
    k = per("bare kernel (BM_BareKernel, per iteration)", "corvane::(anonymous namespace)::BM_BareKernel(", "corvane::AdjustColor(")
    n = per("noise sample", "corvane::host::NoiseField::Sample(")
    g = per("gradient lookup", "corvane::host::RenderData::Calc(")
    if (k > 0 && n > 0 && g > 0) printf "%-44s %8.2f\n", "Output / (kernel + noise + lookup)", o / (k + n + g)
    per("class-table call (GetRenderInfo)", "corvane::host::PluginShader::GetRenderInfo(")
    per("render data prepare (library table)", "corvane::host::(anonymous namespace)::PrepareRenderData(")
    per("render data release", "corvane::host::RenderData::Release(")
    per("child noise sample through the service", "corvane::host::NoiseShader::Sample(")
  }' "$out"
