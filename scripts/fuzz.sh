#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a bounded time, from
# its checked-in seed corpus (tests/fuzz/corpus/<target>) and a working corpus in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
shopt -s nullglob
targets=(build/fuzz/fuzz/*_fuzzer)
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  dict=()
  [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="tests/fuzz/$name.dict")
  flags=()
  [ -f "tests/fuzz/$name.flags" ] && mapfile -t flags < <(grep -v '^#' "tests/fuzz/$name.flags" | grep .)
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/$name-" "${dict[@]}" "${flags[@]}" "$corpus" "${seeds[@]}" \
    2>build/fuzz/$name.log || { tail -50 build/fuzz/$name.log; exit 1; }
  grep -E '^stat::number_of_executed_units' build/fuzz/$name.log || true
done
