#!/usr/bin/env bash
# What it costs to hand one request to a program that already runs, side by side:
#   true      /bin/true, the cost of starting any program (the exec floor)
#   socket    a minimal Unix-socket relay: connect, write the URL, exit
#   gapp      a GLib GApplication second instance: D-Bus "Open" to the primary, waits for the reply
#   url       VelmoraLauncher.exe velmora://... to the running replacement client
#   launch    VelmoraLauncher.exe --launch-proc-name VelmoraEmulator.exe --launch-pkg-name ...:
#             the app launch confirmed by the running replacement emulator
# Each round is one hyperfine run of all five commands (started directly, no shell), once with the
# launcher's registry hive on the disk and once on tmpfs; rounds alternate so that the machine's
# load falls on both alike. Afterwards every primary must have received every request. Prints the
# medians over the rounds of each round's median, the costs over the exec floor and their ratios
# (per round, then the median), on the wall clock and on CPU time (of the started program only:
# hyperfine does not see the primaries), and the load average.
#   bench/relay_bench.sh [rounds] [runs per round]     defaults: 5 rounds of 60 runs
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
runs=${2:-60}
warmup=5

cmake --preset linux >/dev/null
cmake --build --preset linux --target VelmoraLauncher velmora-peer >/dev/null
bin=$PWD/build/linux/bin
relay_bin=$PWD/build/linux/bench/relay
mkdir -p "$relay_bin"
cc -O2 -Wall -Wextra -Werror -o "$relay_bin/socket_relay" bench/relay/socket_relay.c
cc -O2 -Wall -Wextra -Werror -o "$relay_bin/gapplication_relay" bench/relay/gapplication_relay.c \
  $(pkg-config --cflags --libs gio-2.0)

work=$(mktemp -d)
shm=$(mktemp -d /dev/shm/velmora-relay-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work" "$shm"
}
trap cleanup EXIT
# The named-object root is left for the backend to make (mode 1777): one made here would have
# another mode, and the backend refuses to keep objects in it.
mkdir -p "$work/tmp" "$work/registry" "$shm/registry"
export TMPDIR=$work/tmp VELMORA_OBJECT_DIR=$shm/objects

# Waits until FILE holds a line matching PATTERN (the primaries say when they are ready).
wait_for() {  # <file> <pattern>
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "not ready: $1" >&2
  exit 1
}

# A private session bus for the GApplication pair.
dbus-daemon --session --fork --print-address=1 --print-pid=1 --address="unix:path=$work/bus" \
  >"$work/bus.info"
pids+=("$(sed -n 2p "$work/bus.info")")
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus.info")

"$relay_bin/socket_relay" serve "$work/relay.sock" "$work/socket.out" >"$work/socket.ready" &
pids+=($!)
"$relay_bin/gapplication_relay" "$work/gapp.out" >"$work/gapp.ready" &
pids+=($!)
"$bin/velmora-peer.exe" --role client --quiet --out "$work/client.out" &
pids+=($!)
"$bin/velmora-peer.exe" --role emulator --launch-result success --quiet --out "$work/emulator.out" &
pids+=($!)
wait_for "$work/socket.ready" ready
wait_for "$work/gapp.ready" ready
wait_for "$work/client.out" '"event":"ready"'
wait_for "$work/emulator.out" '"event":"ready"'

url='velmora://client/open?id=7&from=relay_bench'
package=com.example.relaybench
names=(true socket gapp url launch)
commands=(
  /bin/true
  "$relay_bin/socket_relay $work/relay.sock $url"
  "$relay_bin/gapplication_relay $url"
  "$bin/VelmoraLauncher.exe $url"
  "$bin/VelmoraLauncher.exe --launch-proc-name VelmoraEmulator.exe --launch-pkg-name $package"
)

runs_total=0
for round in $(seq "$rounds"); do
  for hive in disk tmpfs; do
    registry=$work/registry
    [ "$hive" = tmpfs ] && registry=$shm/registry
    export VELMORA_REGISTRY_DIR=$registry
    # The launcher lets one launch of a package through per second; each timed launch must be
    # one that is handed over, so the stored time of the last one goes before every run (untimed).
    touch "$registry/user.reg"
    args=(-N --style none --warmup "$warmup" --runs "$runs"
      --prepare "sed -i '/^\"$package\"=/d' $registry/user.reg"
      --export-csv "$work/$hive-$round.csv")
    for i in "${!names[@]}"; do args+=(--command-name "${names[$i]}" "${commands[$i]}"); done
    echo "round $round/$rounds, hive on $hive, load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    cat /proc/loadavg >>"$work/loads"
    hyperfine "${args[@]}" >/dev/null
  done
  runs_total=$((runs_total + 2 * (runs + warmup)))
done

# Every request must have arrived, once per run (warm-ups included).
count() { grep -c "$2" "$1" || true; }
arrived_socket=$(count "$work/socket.out" 'velmora://client/open')
arrived_gapp=$(count "$work/gapp.out" 'velmora://client/open')
packets() { grep '"event":"packet"' "$1" || true; }
arrived_url=$(packets "$work/client.out" | count /dev/stdin 'relay_bench')
arrived_launch=$(packets "$work/emulator.out" | count /dev/stdin "$package")
echo
echo "requests sent per relay: $runs_total; arrived: socket $arrived_socket, gapp $arrived_gapp," \
  "launcher url $arrived_url, launcher app launch $arrived_launch"
status=0
for n in "$arrived_socket" "$arrived_gapp" "$arrived_url" "$arrived_launch"; do
  [ "$n" -eq "$runs_total" ] || status=1
done
[ $status -eq 0 ] || echo "NOT every request arrived" >&2

# CSV columns: command,mean,stddev,median,user,system,min,max (seconds).
for hive in disk tmpfs; do
  cat "$work"/$hive-*.csv | awk -F, -v hive="$hive" -v rounds="$rounds" -v runs="$runs" '
    function median(list, n,    sorted, i, j, t) {
      for (i = 1; i <= n; i++) sorted[i] = list[i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && sorted[j-1] > sorted[j]; j--) {
        t = sorted[j]; sorted[j] = sorted[j-1]; sorted[j-1] = t }
      return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
    }
    $1 == "command" { next }
    { k = ++n[$1]; med[$1, k] = $4 * 1000; cpu[$1, k] = ($5 + $6) * 1000 }
    END {
      split("true socket gapp url launch", order, " ")
      for (c = 1; c <= 5; c++) {
        name = order[c]
        for (k = 1; k <= n[name]; k++) { m[k] = med[name, k]; u[k] = cpu[name, k] }
        mm[name] = median(m, n[name]); lo[name] = 1e9; hi[name] = 0
        for (k = 1; k <= n[name]; k++) { if (m[k] < lo[name]) lo[name] = m[k]; if (m[k] > hi[name]) hi[name] = m[k] }
        cc[name] = median(u, n[name])
        # The cost over the exec floor and its ratio to the GApplication relay, per round.
        for (k = 1; k <= n[name]; k++) {
          over[k] = med[name, k] - med["true", k]
          ratio[k] = (med["gapp", k] - med["true", k]) > 0 ? over[k] / (med["gapp", k] - med["true", k]) : 0
        }
        ov[name] = median(over, n[name]); ra[name] = median(ratio, n[name])
        # The same on CPU time, which the load of the machine disturbs far less than the wall clock.
        for (k = 1; k <= n[name]; k++) {
          cover[k] = cpu[name, k] - cpu["true", k]
          cratio[k] = (cpu["gapp", k] - cpu["true", k]) > 0 ? cover[k] / (cpu["gapp", k] - cpu["true", k]) : 0
        }
        co[name] = median(cover, n[name]); cr[name] = median(cratio, n[name])
      }
      printf "\nhive on %s: medians over %d rounds of %d runs (range of the round medians)\n", hive, rounds, runs
      printf "| relay | median ms | round medians ms | over the exec floor ms | / GApplication | CPU ms | CPU over the floor ms | / GApplication |\n|---|---|---|---|---|---|---|---|\n"
      for (c = 1; c <= 5; c++) {
        name = order[c]
        printf "| %s | %.3f | %.3f-%.3f | %s | %s | %.3f | %s | %s |\n", name, mm[name], lo[name], hi[name],
          name == "true" ? "-" : sprintf("%.3f", ov[name]), name == "true" ? "-" : sprintf("%.2f", ra[name]),
          cc[name], name == "true" ? "-" : sprintf("%.3f", co[name]), name == "true" ? "-" : sprintf("%.2f", cr[name])
      }
      printf "goals (wall clock): url <= 0.5x GApplication over the floor: %s; app launch <= 1x: %s\n",
        ra["url"] <= 0.5 ? "met" : "NOT met", ra["launch"] <= 1 ? "met" : "NOT met"
      printf "the same on CPU time: url %s, app launch %s\n",
        cr["url"] <= 0.5 ? "met" : "NOT met", cr["launch"] <= 1 ? "met" : "NOT met"
    }'
done
echo
echo "load average during the rounds (1, 5, 15 min): $(awk '{a+=$1; b+=$2; c+=$3; n++} END {printf "%.2f %.2f %.2f", a/n, b/n, c/n}' "$work/loads")"
exit $status
