#!/usr/bin/env bash
# The long fuzzing campaign: every libFuzzer target (or those named after the count) for a number
# of executions each (10^7 by default), one after the other, from the checked-in seeds and the
# working corpus that scripts/fuzz.sh also grows. Each target's log and any finding (crash-*,
# leak-*, timeout-*, oom-*) go to build/fuzz/campaign/; the figures go to
# build/fuzz/campaign/summary.txt, one line per target:
#   target executions exec/s coverage features corpus findings seconds
# A finding is fixed in the code and its input added to tests/fuzz/corpus/<target>/ as a
# regression input. Run it in the background: nice scripts/fuzz-campaign.sh [runs] [target...]
# FUZZ_SECONDS, when set, also ends each target after that many seconds (the summary then shows
# the executions reached).
# A target's tests/fuzz/<target>.flags, when present, holds further libFuzzer flags, one per line.
# FUZZ_WORKERS=N splits each target's executions over N processes on one shared corpus, which
# each reloads every second: for targets that spend most of their time in short waits rather
# than on a core. The summary then adds up their executions and rates; coverage and corpus are
# the highest any worker reached.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
shift || true
workers=${FUZZ_WORKERS:-1}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
out=build/fuzz/campaign
mkdir -p "$out"
if [ $# -gt 0 ]; then names=("$@"); else
  names=(); for t in build/fuzz/fuzz/*_fuzzer; do names+=("$(basename "$t")"); done
fi
for name in "${names[@]}"; do
  target=build/fuzz/fuzz/$name
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  dict=()
  [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="tests/fuzz/$name.dict")
  flags=()
  [ -f "tests/fuzz/$name.flags" ] && mapfile -t flags < <(grep -v '^#' "tests/fuzz/$name.flags" | grep .)
  logs=("$out/$name.log")
  [ "$workers" -gt 1 ] && logs=() && for w in $(seq 1 "$workers"); do logs+=("$out/$name.$w.log"); done
  start=$(date +%s)
  pids=()
  for log in "${logs[@]}"; do
    "$target" -runs=$((runs / ${#logs[@]})) -max_total_time="${FUZZ_SECONDS:-0}" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/$name-" "${dict[@]}" \
      "${flags[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
  seconds=$(( $(date +%s) - start ))
  executed=0 rate=0 cov=0 ft=0 corp=0
  for log in "${logs[@]}"; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    r=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    c=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    f=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    k=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
    executed=$((executed + ${n:-0})) rate=$((rate + ${r:-0}))
    cov=$((c > cov ? c : cov)) ft=$((f > ft ? f : ft)) corp=$((k > corp ? k : corp))
  done
  findings=$(find "$out" -maxdepth 1 -name "$name-*" -type f | wc -l)
  line="$name $executed $rate $cov $ft $corp $findings ${seconds}s exit=$status"
  [ "$workers" -gt 1 ] && line+=" workers=$workers"
  echo "$line" | tee -a "$out/summary.txt"
done
