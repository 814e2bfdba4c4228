#!/usr/bin/env bash
# Compares builds of transport_bench on one case, runs interleaved (A B C A B C ...) so that the
# machine's load falls on every build alike. Prints, per build, the median and the lowest and
# highest run of the message rate, the round-trip p50 and p99, and the CPU time per message.
#   bench/transport_ab.sh <runs> "<case>" <transport_bench> [<transport_bench> ...]
# <case> is what follows --only, e.g. "oneway transport 64 200000" or
# "roundtrip transport 64 20000".
set -euo pipefail
if [ $# -lt 3 ]; then
  sed -n '2,7p' "$0" >&2
  exit 2
fi
runs=$1
read -r -a case_args <<<"$2"
shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((run = 1; run <= runs; ++run)); do
  for ((b = 1; b <= $#; ++b)); do
    line=$("${!b}" --only "${case_args[@]}")
    # "<rate> msg/s, p50 <p50> us, p99 <p99> us, <cpu> us CPU per message, ..."
    echo "$b $line" | awk '{ gsub(",", ""); print $1, $2, $5, $8, $10 }' >>"$out"
  done
done
read -r load1 load5 load15 _ </proc/loadavg
echo "$runs interleaved runs of --only ${case_args[*]}; load average now $load1 $load5 $load15"
echo "| build | msg/s | p50 us | p99 us | CPU us per message |"
echo "|---|---|---|---|---|"
for ((b = 1; b <= $#; ++b)); do
  row="| ${!b} "
  for col in 2 3 4 5; do
    row+=$(awk -v b="$b" -v c="$col" '$1 == b { print $c }' "$out" | sort -g | awk '
      { v[NR] = $1 }
      END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        f = m >= 1000 ? "%.0f" : "%.3g"
        printf "| " f " (" f "-" f ") ", m, v[1], v[NR]
      }')
  done
  echo "$row|"
done
