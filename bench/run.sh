#!/bin/sh
# Measures kelvo side by side with what a user could run instead (a shell
# loop around ping, cat of the files kelvo keeps, mv for turning the log)
# and prints the ratios with the machine they were taken on.
#   bench/run.sh [path/to/kelvo]
# BENCH_CYCLES (default 1000) sets the monitoring cycles of the first row,
# BENCH_RUNS (default 10) the runs of each side; the short commands get as
# many runs as hyperfine chooses.
set -eu

bench=$(cd "$(dirname "$0")" && pwd)
kelvo=$(realpath "${1:-$bench/../build-bench/kelvo}")
cycles=${BENCH_CYCLES:-1000}
runs=${BENCH_RUNS:-10}
# The IPv4 probe kelvo composes from the configuration below.
probe='ping -i -1 -n -c 2 127.0.0.1 2>&1'

# hyperfine and /usr/bin/time (Debian package time) are needed only here.
missing=""
command -v hyperfine >/dev/null 2>&1 || missing="hyperfine"
[ -x /usr/bin/time ] || missing="$missing time"
if [ -n "$missing" ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "bench: installing $missing"
    export DEBIAN_FRONTEND=noninteractive
    # shellcheck disable=SC2086 # one word per package
    apt-get install -y -qq $missing >/dev/null ||
      { apt-get update -qq >/dev/null && apt-get install -y -qq $missing >/dev/null; }
  else
    echo "bench: please install: $missing" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home"
cc -O2 -o "$work/bin/ping" "$bench/fakeping.c"
ln -s ping "$work/bin/ping6"
PATH=$work/bin:$PATH
HOME=$work/home
FAKEPING_COUNT=$work/count
FAKEPING_STOP=$HOME/.kelvo/kelvo.pid
export PATH HOME FAKEPING_COUNT FAKEPING_STOP

# No pause between cycles, and a packet interval only root may choose.
conf=$work/kelvo.conf
printf 'ip=127.0.0.1\ninterval=0\ndinterval=0\npint=-1\n' >"$conf"

table=$work/table
printf '| What | kelvo | compared with | ratio | target | |\n|---|---|---|---|---|---|\n' >"$table"

# row WHAT KELVO-VALUE OTHER-VALUE OTHER-NAME UNIT TARGET
row() {
  awk -v what="$1" -v k="$2" -v o="$3" -v name="$4" -v unit="$5" -v target="$6" 'BEGIN {
    scale = unit == "ms" ? 1000 : 1
    ratio = k / o
    printf "| %s | %.4g %s | %.4g %s (%s) | %.2f | %.2f | %s |\n", what, k * scale, unit,
      o * scale, unit, name, ratio, target, ratio <= target ? "met" : "MISSED"
  }' >>"$table"
}

# compare WHAT TARGET KELVO-CMD OTHER-NAME OTHER-CMD [hyperfine options...]
# Both commands run in one hyperfine call; the row compares median wall times.
compare() {
  what=$1 target=$2 kcmd=$3 oname=$4 ocmd=$5
  shift 5
  hyperfine --style basic --warmup 3 --export-csv "$work/csv" "$@" \
    -n kelvo "$kcmd" -n "$oname" "$ocmd" >&2
  awk -F, 'NR > 1 { printf "%s ", $4 } END { print "" }' "$work/csv" >"$work/medians"
  read -r wall_kelvo wall_other <"$work/medians"
  row "$what" "$wall_kelvo" "$wall_other" "$oname" ms "$target"
}

# 1. The monitoring cycle. The fake ping stops kelvo on the last cycle
# through its pid file; the shell loop stops by itself. The runs of the two
# alternate, so that a change in the machine's load hits both alike, and
# their medians are compared.
# timeCycles FILE COMMAND...: appends "wall CPU" in seconds of one run; a
# run that does not stop by itself is ended after two minutes.
timeCycles() {
  file=$1
  shift
  rm -f "$FAKEPING_COUNT"
  /usr/bin/time -f '%e %U %S' -o "$work/time" timeout 120 "$@" >/dev/null
  awk '{ print $1, $2 + $3 }' "$work/time" >>"$file"
}
median() {
  sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
FAKEPING_LAST=$cycles
export FAKEPING_LAST
i=0
while [ "$i" -lt "$runs" ]; do
  timeCycles "$work/cycles.kelvo" "$kelvo" -config "$conf" -nd
  timeCycles "$work/cycles.sh" sh "$bench/shell_loop.sh" "$cycles" "$probe"
  i=$((i + 1))
done
for field in 1 2; do
  what=$([ "$field" = 1 ] && echo wall || echo CPU)
  row "monitoring cycle x$cycles, $what" "$(cut -d' ' -f"$field" "$work/cycles.kelvo" | median)" \
    "$(cut -d' ' -f"$field" "$work/cycles.sh" | median)" "sh loop" ms 1.05
done

# 3. Memory after 1,000 cycles, taken while the next probe is running.
# memory COMMAND...: sets rss and anon to Rss and Pss_Anon (kB) of the
# process it starts.
memory() {
  rm -f "$FAKEPING_COUNT" "$work/ready"
  FAKEPING_LAST=1001 FAKEPING_HOLD=$work/ready "$@" >/dev/null &
  pid=$!
  while [ ! -s "$work/ready" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "bench: $* ended early" >&2; exit 1; }
    sleep 0.1
  done
  rss=$(awk '/^Rss:/ { print $2 }' "/proc/$pid/smaps_rollup")
  anon=$(awk '/^Pss_Anon:/ { print $2 }' "/proc/$pid/smaps_rollup")
  kill -TERM "$pid"
  kill -KILL "$(cat "$work/ready")"
  wait "$pid" || true
}
memory "$kelvo" -config "$conf" -nd
rss_kelvo=$rss anon_kelvo=$anon
memory bash "$bench/shell_loop.sh" 2000 "$probe"
row "memory after 1000 cycles, Rss" "$rss_kelvo" "$rss" "bash loop" kB 1.0
memory sh "$bench/shell_loop.sh" 2000 "$probe"
row "memory after 1000 cycles, Pss_Anon" "$anon_kelvo" "$anon" "sh loop" kB 2.0

# 2. Control commands on small files.
small=$work/errors
printf 'Wed Jan  1 00:00:00 2025\nPING 127.0.0.1 (127.0.0.1): 56 data bytes\n\n--- 127.0.0.1 ping statistics ---\n2 packets transmitted, 0 packets received, 100.0%% packet loss\n' >"$small"
echo 4242 >"$HOME/.kelvo/kelvo.pid"
stat_file=$HOME/.kelvo/stat
compare "kelvo -status" 1.5 "$kelvo -status" cat "cat $HOME/.kelvo/kelvo.pid $stat_file" -N
compare "kelvo -err, small file" 1.5 "$kelvo -errfile $small -err" cat "cat $small" -N
compare "kelvo -v" 1.5 "$kelvo -v" cat "cat $small" -N
rm -f "$HOME/.kelvo/kelvo.pid"

# 4. Large outputs into a pipe.
big=$work/big.log
awk 'BEGIN { for (i = 0; i < 1000000; i++)
  print "IPv4: Connection down: Wed Jan  1 00:00:00 2025 after check " i }' >"$big"
compare "kelvo -log -m, 1,000,000 lines" 2.0 \
  "$kelvo -logfile $big -log -m | wc -c" cat "cat $big | wc -c"
compare "kelvo -err, 1,000,000 lines" 2.0 \
  "$kelvo -errfile $big -err | wc -c" cat "cat $big | wc -c"

# 5. Turning the log with 1,000 turned logs present.
logs=$work/logs
mkdir "$logs"
(cd "$logs" && seq 0 999 | sed 's/^/log./' | xargs touch && echo line >log)
compare "kelvo -turn, 1,000 turned logs" 2.0 \
  "$kelvo -logfile $logs/log -turn" mv "mv $logs/log $logs/log.1000" \
  -N --prepare "sh -c 'mv -f $logs/log.1000 $logs/log 2>/dev/null; true'"

echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), kernel $(uname -r)"
echo
cat "$table"
