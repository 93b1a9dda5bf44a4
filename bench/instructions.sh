#!/usr/bin/env bash
# Instructions per sample, counted by callgrind: a stable figure beside the timings, which move
# with the machine's load. For Output with the defaults, the serial floor it is measured against
# (BM_SerialParts: the pure parts of a sample in its order), the bare kernel and its two host
# parts (one noise sample, one gradient lookup), and the host round trip's parts, each inclusive
# of what it calls:
#
#   bench/instructions.sh [corvane_bench]      (default: build/default/bench/corvane_bench)
#
# A benchmark's cost per iteration is its inclusive cost over the calls it makes itself, once per
# iteration, to a function that is not inlined: counting that function's calls from everywhere
# would divide by the plug-in's calls too. Needs valgrind. Takes about a minute.
set -euo pipefail
bench=${1:-build/default/bench/corvane_bench}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --compress-strings=no --compress-pos=no --callgrind-out-file="$out" \
  "$bench" --benchmark_min_time=0.05 \
  --benchmark_filter='^BM_(Output|SerialParts|BareKernel|NoiseSample|GradientLookup|GradientPrepareRelease|ClassTableCall|ServiceActiveDocument|ServiceRenderDataPrepareRelease|ServiceChildSample)$' \
  >/dev/null 2>&1
# Every call into a function: its count and its inclusive cost, summed over the call sites, and
# the count from each caller.
awk '
  /^fn=/ { caller = substr($0, 4); next }
  /^cfn=/ { target = substr($0, 5); next }
  /^calls=/ { split(substr($0, 7), a, " "); n = a[1]; pending = 1; next }
  pending {
    pending = 0; calls[target] += n; cost[target] += $2; from[caller SUBSEP target] += n; next
  }
  # The shortest name that starts with the pattern: the function itself, not a lambda inside it.
  function find(pat,   t, best) {
    best = ""
    for (t in calls) if (index(t, pat) == 1 && (best == "" || length(t) < length(best))) best = t
    return best
  }
  # Inclusive cost of `pat` over its own calls, or over the calls it makes to `perPat`.
  function per(what, pat, perPat,   t, u, n) {
    t = find(pat); u = perPat == "" ? t : find(perPat)
    n = perPat == "" ? calls[t] : from[t SUBSEP u]
    if (t == "" || u == "" || n == 0) { printf "%-44s (not run)\n", what; return 0 }
    printf "%-44s %8.1f\n", what, cost[t] / n; return cost[t] / n
  }
  END {
    printf "%-44s %8s\n", "instructions per call", "Ir"
    o = per("Output (host call through the class table)", "corvane::host::PluginShader::Sample(")
    f = per("serial floor (BM_SerialParts, per sample)", "corvane::(anonymous namespace)::BM_SerialParts(", "corvane::host::NoiseField::Sample(")
    if (f > 0) printf "%-44s %8.2f\n", "Output / serial floor", o / f
    k = per("bare kernel (BM_BareKernel, per iteration)", "corvane::(anonymous namespace)::BM_BareKernel(", "corvane::AdjustColor(")
    n = per("noise sample", "corvane::host::NoiseField::Sample(")
    g = per("gradient lookup", "corvane::host::RenderData::Calc(")
    if (k > 0 && n > 0 && g > 0) printf "%-44s %8.2f\n", "Output / (kernel + noise + lookup)", o / (k + n + g)
    per("class-table call (GetRenderInfo)", "corvane::host::PluginShader::GetRenderInfo(")
    per("render data prepare (library table)", "corvane::host::(anonymous namespace)::PrepareRenderData(")
    per("render data release", "corvane::host::RenderData::Release(")
    per("child noise sample through the service", "corvane::host::NoiseShader::Sample(")
  }' "$out"
