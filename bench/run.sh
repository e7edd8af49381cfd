#!/bin/sh
# Measures kelvo side by side with what a user could run instead (a shell
# loop around ping, cat of the files kelvo keeps, mv for turning the log)
# and with bare C loops that show the least a monitor built on sh -c can
# spend, and prints the ratios with the machine they were taken on. Every
# row runs kelvo and what it is compared with in rounds, each side once per
# round in an order drawn at random for that round, and gives the least,
# the median and the greatest of the per-round ratios.
#   bench/run.sh [path/to/kelvo]
# BENCH_CYCLES (default 1000): monitoring cycles per run of the cycle rows;
# BENCH_OUTAGES (200): outages per run of the outage rows;
# BENCH_RUNS (20): rounds of those rows; BENCH_MEMORY_RUNS (20): rounds of
# the memory rows; BENCH_SHORT_RUNS (300) and BENCH_LARGE_RUNS (30): rounds
# of the control commands on small and on large files.
set -eu

bench=$(cd "$(dirname "$0")" && pwd)
kelvo=$(realpath "${1:-$bench/../build-bench/kelvo}")
cycles=${BENCH_CYCLES:-1000}
outages=${BENCH_OUTAGES:-200}
runs=${BENCH_RUNS:-20}
memoryRuns=${BENCH_MEMORY_RUNS:-20}
shortRuns=${BENCH_SHORT_RUNS:-300}
largeRuns=${BENCH_LARGE_RUNS:-30}
# The IPv4 probe kelvo composes from the configuration below.
probe='ping -i -1 -n -c 2 127.0.0.1 2>&1'

command -v bash >/dev/null 2>&1 || { echo "bench: bash is needed for the bash loops" >&2; exit 1; }
# The memory rows compare with the shell loop run by bash and by dash, the
# smallest shell there is; /bin/sh is dash on Debian, and dash is a
# package of its own on FreeBSD.
dash=$(command -v dash || true)
[ -n "$dash" ] || { echo "bench: dash is needed for the dash loop (install dash)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home"
cc -O2 -o "$work/bin/ping" "$bench/fakeping.c"
ln -s ping "$work/bin/ping6"
cc -O2 -o "$work/pairs" "$bench/pairs.c"
cc -O2 -o "$work/c_loop" "$bench/c_loop.c"
cc -O2 -o "$work/c_outage_loop" "$bench/c_outage_loop.c"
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
# shellcheck source=bench/lib.sh
. "$bench/lib.sh"
table_head

# 1. The monitoring cycle, against the shell loop and against the C loop.
# The fake ping stops kelvo after the last cycle through its pid file; the
# loops stop by themselves. The cycle rows run on one processor, checked
# after every round to have been theirs (bench/pairs.c -P): a check is a
# handful of processes handed from one to the next, and with them free to
# move between processors, or sharing theirs, the medians followed the
# scheduler rather than the programs.
FAKEPING_LAST=$cycles "$pairs" -P -p "rm -f $FAKEPING_COUNT" "$runs" 1 \
  -- "$kelvo" -config "$conf" -nd \
  -- sh "$bench/shell_loop.sh" "$cycles" "$probe" \
  -- "$work/c_loop" "$cycles" "$probe" >"$work/cycles"
row "monitoring cycle x$cycles, wall" "$work/cycles" "$(wall 1)" "$(wall 2)" "sh loop" s 1.00
row "monitoring cycle x$cycles, CPU" "$work/cycles" "$(cpu 1)" "$(cpu 2)" "sh loop" s 1.00
row "monitoring cycle x$cycles, wall" "$work/cycles" "$(wall 1)" "$(wall 3)" "C loop" s 1.05
row "monitoring cycle x$cycles, CPU" "$work/cycles" "$(cpu 1)" "$(cpu 3)" "C loop" s 1.05

# 2. Outages: every other probe fails. kelvo is stopped by the call after
# the last return, before it records anything more; the loops run exactly
# 2 x outages checks and make the same writes, syncs and renames. They
# write into directories that each run starts anew, as kelvo's state
# directory is, so that no side appends to files longer than the other's.
# Not pinned: a sync waits for the disk, so wall time is not CPU time here.
loops=$work/loop-state
reset="rm -rf $FAKEPING_COUNT $HOME/.kelvo $loops"
FAKEPING_FLAP=1 FAKEPING_LAST=$((2 * outages + 1)) "$pairs" -p "$reset" "$runs" 1 \
  -- "$kelvo" -config "$conf" -nd \
  -- bash "$bench/outage_loop.sh" "$((2 * outages))" "$probe" "$loops" \
  -- "$work/c_outage_loop" "$((2 * outages))" "$probe" "$loops" >"$work/outages"
row "$outages outages, wall" "$work/outages" "$(wall 1)" "$(wall 2)" "bash loop, synced" s 1.05
row "$outages outages, CPU" "$work/outages" "$(cpu 1)" "$(cpu 2)" "bash loop, synced" s 1.05
row "$outages outages, wall" "$work/outages" "$(wall 1)" "$(wall 3)" "C loop, synced" s 1.10
row "$outages outages, CPU" "$work/outages" "$(cpu 1)" "$(cpu 3)" "C loop, synced" s 1.10

# 3. Memory after 1,000 cycles, taken while the next probe is running.
# memory NAME COMMAND...: appends "NAME Rss Pss_Anon" (kB) of the process
# it starts to the file $round.
memory() {
  name=$1
  shift
  rm -f "$FAKEPING_COUNT" "$work/ready"
  FAKEPING_LAST=1001 FAKEPING_HOLD=$work/ready "$@" >/dev/null &
  pid=$!
  while [ ! -s "$work/ready" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "bench: $* ended early" >&2; exit 1; }
    sleep 0.1
  done
  echo "$name $(awk '/^Rss:/ { print $2 }' "/proc/$pid/smaps_rollup")" \
    "$(awk '/^Pss_Anon:/ { print $2 }' "/proc/$pid/smaps_rollup")" >>"$round"
  # The held ping first, while it is sure to be there: a monitor that is
  # stopped ends its probe itself, and the id could then be another's.
  kill -KILL "$(cat "$work/ready")"
  kill -TERM "$pid"
  # The shell would announce the loops that the signal ended.
  wait "$pid" 2>/dev/null || true
}
# Columns: Rss and Pss_Anon of kelvo, of the bash loop, of the dash loop;
# each round takes the three in an order drawn at random.
out=$work/memory
round=$work/round
: >"$out"
i=0
while [ "$i" -lt "$memoryRuns" ]; do
  : >"$round"
  for side in $(printf 'kelvo\nbash\ndash\n' |
    awk -v seed="$(($(date +%s) + i * 7919))" 'BEGIN { srand(seed) } { print rand(), $0 }' |
    sort -n | cut -d' ' -f2); do
    case $side in
    kelvo) memory kelvo "$kelvo" -config "$conf" -nd ;;
    bash) memory bash bash "$bench/shell_loop.sh" 2000 "$probe" ;;
    dash) memory dash "$dash" "$bench/shell_loop.sh" 2000 "$probe" ;;
    esac
  done
  awk '{ v[$1] = $2 " " $3 } END { print v["kelvo"], v["bash"], v["dash"] }' "$round" >>"$out"
  i=$((i + 1))
done
row "memory after 1000 cycles, Rss" "$out" 1 3 "bash loop" kB 1.0
row "memory after 1000 cycles, Rss" "$out" 1 5 "dash loop" kB -
row "memory after 1000 cycles, Pss_Anon" "$out" 2 4 "bash loop" kB -
row "memory after 1000 cycles, Pss_Anon" "$out" 2 6 "dash loop" kB 2.0

# compare WHAT TARGET ROUNDS KELVO-COMMAND -- OTHER-COMMAND...: wall times
# of the two, in interleaved rounds.
compare() {
  what=$1 target=$2 rounds=$3
  shift 3
  if [ -n "$prepare" ]; then
    "$pairs" -p "$prepare" "$rounds" 3 -- "$@" >"$work/pair"
  else
    "$pairs" "$rounds" 3 -- "$@" >"$work/pair"
  fi
  row "$what" "$work/pair" "$(wall 1)" "$(wall 2)" "$other" s "$target"
}

# 4. Control commands on small files.
small=$work/errors
printf 'Wed Jan  1 00:00:00 2025\nPING 127.0.0.1 (127.0.0.1): 56 data bytes\n\n--- 127.0.0.1 ping statistics ---\n2 packets transmitted, 0 packets received, 100.0%% packet loss\n' >"$small"
mkdir -p "$HOME/.kelvo"
echo 4242 >"$HOME/.kelvo/kelvo.pid"
stat_file=$HOME/.kelvo/stat
[ -f "$stat_file" ] || printf 'UP\nWed Jan  1 00:00:00 2025\n' >"$stat_file"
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
machine
echo
cat "$table"
