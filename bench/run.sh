#!/bin/sh
# Measures kelvo side by side with what a user could run instead (a shell
# loop around ping, a bare C loop, cat of the files kelvo keeps, mv for
# turning the log) and prints the ratios with the machine they were taken
# on. Every row runs kelvo and its alternative in interleaved rounds, the
# same number of times each, and gives the least, the median and the
# greatest of the per-round ratios.
#   bench/run.sh [path/to/kelvo]
# BENCH_CYCLES (default 1000): monitoring cycles per run of the cycle rows;
# BENCH_OUTAGES (200): outages per run of the outage rows;
# BENCH_RUNS (10): rounds of those rows; BENCH_MEMORY_RUNS (5): rounds of
# the memory rows; BENCH_SHORT_RUNS (300) and BENCH_LARGE_RUNS (30): rounds
# of the control commands on small and on large files.
set -eu

bench=$(cd "$(dirname "$0")" && pwd)
kelvo=$(realpath "${1:-$bench/../build-bench/kelvo}")
cycles=${BENCH_CYCLES:-1000}
outages=${BENCH_OUTAGES:-200}
runs=${BENCH_RUNS:-10}
memoryRuns=${BENCH_MEMORY_RUNS:-5}
shortRuns=${BENCH_SHORT_RUNS:-300}
largeRuns=${BENCH_LARGE_RUNS:-30}
# The IPv4 probe kelvo composes from the configuration below.
probe='ping -i -1 -n -c 2 127.0.0.1 2>&1'

command -v bash >/dev/null 2>&1 || { echo "bench: bash is needed for the bash loops" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home"
cc -O2 -o "$work/bin/ping" "$bench/fakeping.c"
ln -s ping "$work/bin/ping6"
cc -O2 -o "$work/pairs" "$bench/pairs.c"
cc -O2 -o "$work/c_loop" "$bench/c_loop.c"
pairs=$work/pairs
PATH=$work/bin:$PATH
HOME=$work/home
FAKEPING_COUNT=$work/count
FAKEPING_STOP=$HOME/.kelvo/kelvo.pid
export PATH HOME FAKEPING_COUNT FAKEPING_STOP

# No pause between cycles, and a packet interval only root may choose.
conf=$work/kelvo.conf
printf 'ip=127.0.0.1\ninterval=0\ndinterval=0\npint=-1\n' >"$conf"

table=$work/table
printf '| What | kelvo, median | compared with, median | ratio min | median | max | target | |\n' >"$table"
printf '|---|---|---|---|---|---|---|---|\n' >>"$table"

# row WHAT FILE KCOL OCOL OTHER-NAME UNIT TARGET: one line of the table
# from the columns KCOL (kelvo) and OCOL (the alternative) of FILE, one
# round per line. UNIT is s (shown in ms) or kB; a TARGET of - is none.
row() {
  awk -v what="$1" -v kc="$3" -v oc="$4" -v name="$5" -v unit="$6" -v target="$7" '
    function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    function sort(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j > 0 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    }
    { n++; k[n] = $kc; o[n] = $oc; r[n] = $kc / $oc }
    END {
      sort(k, n); sort(o, n); sort(r, n)
      scale = unit == "s" ? 1000 : 1
      shown = unit == "s" ? "ms" : unit
      verdict = target == "-" ? "" : (median(r, n) <= target ? "met" : "MISSED")
      printf "| %s | %.4g %s | %.4g %s (%s) | %.2f | %.2f | %.2f | %s | %s |\n", what,
        median(k, n) * scale, shown, median(o, n) * scale, shown, name, r[1], median(r, n), r[n],
        target, verdict
    }' "$2" >>"$table"
}

# 1. The monitoring cycle, against the shell loop and against the C loop.
# The fake ping stops kelvo after the last cycle through its pid file; the
# loops stop by themselves. Columns: wall and CPU of kelvo, of the shell
# loop, of the C loop.
# The cycle rows run on one processor: a check is a handful of processes
# handed from one to the next, and with them free to move between
# processors the medians of those moves (thousands a run) swamped the
# differences measured.
pin=
if command -v taskset >/dev/null 2>&1; then
  pin="taskset -c $(($(getconf _NPROCESSORS_ONLN) - 1))"
elif command -v cpuset >/dev/null 2>&1; then
  pin="cpuset -l $(($(getconf _NPROCESSORS_ONLN) - 1))"
fi
# shellcheck disable=SC2086
FAKEPING_LAST=$cycles $pin "$pairs" -p "rm -f $FAKEPING_COUNT" "$runs" 1 \
  -- "$kelvo" -config "$conf" -nd \
  -- sh "$bench/shell_loop.sh" "$cycles" "$probe" \
  -- "$work/c_loop" "$cycles" "$probe" >"$work/cycles"
row "monitoring cycle x$cycles, wall" "$work/cycles" 1 3 "sh loop" s 1.00
row "monitoring cycle x$cycles, CPU" "$work/cycles" 2 4 "sh loop" s 1.00
row "monitoring cycle x$cycles, wall" "$work/cycles" 1 5 "C loop" s 1.05
row "monitoring cycle x$cycles, CPU" "$work/cycles" 2 6 "C loop" s 1.05

# 2. Outages: every other probe fails. kelvo is stopped by the call after
# the last return, before it records anything more; the bash loop runs
# exactly 2 x outages checks and writes and syncs the same files.
FAKEPING_FLAP=1 FAKEPING_LAST=$((2 * outages + 1)) "$pairs" -p "rm -f $FAKEPING_COUNT" "$runs" 1 \
  -- "$kelvo" -config "$conf" -nd \
  -- bash "$bench/outage_loop.sh" "$((2 * outages))" "$probe" "$work/loop-state" >"$work/outages"
row "$outages outages, wall" "$work/outages" 1 3 "bash loop, synced" s 1.05
row "$outages outages, CPU" "$work/outages" 2 4 "bash loop, synced" s 1.05

# 3. Memory after 1,000 cycles, taken while the next probe is running.
# memory COMMAND...: appends "Rss Pss_Anon" (kB) of the process it starts
# to the file $out.
memory() {
  rm -f "$FAKEPING_COUNT" "$work/ready"
  FAKEPING_LAST=1001 FAKEPING_HOLD=$work/ready "$@" >/dev/null &
  pid=$!
  while [ ! -s "$work/ready" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "bench: $* ended early" >&2; exit 1; }
    sleep 0.1
  done
  printf '%s %s' "$(awk '/^Rss:/ { print $2 }' "/proc/$pid/smaps_rollup")" \
    "$(awk '/^Pss_Anon:/ { print $2 }' "/proc/$pid/smaps_rollup")" >>"$out"
  kill -TERM "$pid"
  kill -KILL "$(cat "$work/ready")"
  wait "$pid" || true
}
# Columns: Rss and Pss_Anon of kelvo, of the bash loop, of the sh loop.
out=$work/memory
i=0
while [ "$i" -lt "$memoryRuns" ]; do
  memory "$kelvo" -config "$conf" -nd
  printf ' ' >>"$out"
  memory bash "$bench/shell_loop.sh" 2000 "$probe"
  printf ' ' >>"$out"
  memory sh "$bench/shell_loop.sh" 2000 "$probe"
  echo >>"$out"
  i=$((i + 1))
done
row "memory after 1000 cycles, Rss" "$out" 1 3 "bash loop" kB 1.0
row "memory after 1000 cycles, Pss_Anon" "$out" 2 6 "sh loop" kB 2.0

# compare WHAT TARGET ROUNDS KELVO-COMMAND -- OTHER-NAME OTHER-COMMAND...:
# wall times of the two, run in turn.
compare() {
  what=$1 target=$2 rounds=$3
  shift 3
  if [ -n "$prepare" ]; then
    "$pairs" -p "$prepare" "$rounds" 3 -- "$@" >"$work/pair"
  else
    "$pairs" "$rounds" 3 -- "$@" >"$work/pair"
  fi
  row "$what" "$work/pair" 1 3 "$other" s "$target"
}

# 4. Control commands on small files.
small=$work/errors
printf 'Wed Jan  1 00:00:00 2025\nPING 127.0.0.1 (127.0.0.1): 56 data bytes\n\n--- 127.0.0.1 ping statistics ---\n2 packets transmitted, 0 packets received, 100.0%% packet loss\n' >"$small"
echo 4242 >"$HOME/.kelvo/kelvo.pid"
stat_file=$HOME/.kelvo/stat
prepare="" other=cat
compare "kelvo -status" 1.5 "$shortRuns" "$kelvo" -status -- cat "$HOME/.kelvo/kelvo.pid" "$stat_file"
compare "kelvo -err, small file" 1.5 "$shortRuns" "$kelvo" -errfile "$small" -err -- cat "$small"
compare "kelvo -v" 1.5 "$shortRuns" "$kelvo" -v -- cat "$small"
rm -f "$HOME/.kelvo/kelvo.pid"

# 5. Large outputs into a pipe; both sides pay for the same shell.
big=$work/big.log
awk 'BEGIN { for (i = 0; i < 1000000; i++)
  print "IPv4: Connection down: Wed Jan  1 00:00:00 2025 after check " i }' >"$big"
compare "kelvo -log -m, 1,000,000 lines" 2.0 "$largeRuns" \
  sh -c "$kelvo -logfile $big -log -m | wc -c" -- sh -c "cat $big | wc -c"
compare "kelvo -err, 1,000,000 lines" 2.0 "$largeRuns" \
  sh -c "$kelvo -errfile $big -err | wc -c" -- sh -c "cat $big | wc -c"

# 6. Turning the log with 1,000 turned logs present; the turned log is put
# back before every run of either side.
logs=$work/logs
mkdir "$logs"
(cd "$logs" && seq 0 999 | sed 's/^/log./' | xargs touch && echo line >log)
prepare="mv -f $logs/log.1000 $logs/log 2>/dev/null; true" other=mv
compare "kelvo -turn, 1,000 turned logs" 2.0 "$shortRuns" \
  "$kelvo" -logfile "$logs/log" -turn -- mv "$logs/log" "$logs/log.1000"

echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), kernel $(uname -r); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
cat "$table"
