#!/usr/bin/env bash
# The long fuzzing campaign: every libFuzzer target (or those named after the count) for a number
# of executions each (10^7 by default), one after the other on one core, from the checked-in seeds
# and the working corpus that scripts/fuzz.sh also grows. Each target's log and any finding
# (crash-*, leak-*, timeout-*, oom-*) go to build/fuzz/campaign/; the figures go to
# build/fuzz/campaign/summary.txt, one line per target:
#   target executions exec/s coverage features corpus findings seconds
# A finding is fixed in the code and its input added to tests/fuzz/corpus/<target>/ as a
# regression input. Run it in the background: nice scripts/fuzz-campaign.sh [runs] [target...]
# FUZZ_SECONDS, when set, also ends each target after that many seconds (the summary then shows
# the executions reached).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
shift || true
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
  start=$(date +%s)
  status=0
  "$target" -runs="$runs" -max_total_time="${FUZZ_SECONDS:-0}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/$name-" "${dict[@]}" "$corpus" "${seeds[@]}" \
    >"$out/$name.log" 2>&1 || status=$?
  seconds=$(( $(date +%s) - start ))
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$name.log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$out/$name.log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  findings=$(find "$out" -maxdepth 1 -name "$name-*" -type f | wc -l)
  line="$name ${executed:-0} ${rate:-0} ${cov:-?} ${ft:-?} ${corp:-?} $findings ${seconds}s exit=$status"
  echo "$line" | tee -a "$out/summary.txt"
done
