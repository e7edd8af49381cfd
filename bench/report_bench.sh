#!/bin/sh
# -report, -report -by day and -export csv on a history of 1,000,000
# outages, against an awk script that writes the same bytes from the same
# file (bench/report.awk; the bench checks that it does), with wc -l of the
# file as the floor: what reading it at all costs. The three sides run in
# interleaved rounds, in an order drawn at random for each round, timed by
# bench/pairs.c with the peak memory of each.
#   bench/report_bench.sh [path/to/kelvo]
# BENCH_OUTAGES (default 1000000) sets the size of the history,
# BENCH_REPORT_RUNS (default 20) the number of rounds per row; BENCH_QUALITY=0
# leaves out the quality lines the monitor writes every window.
set -eu

bench=$(cd "$(dirname "$0")" && pwd)
kelvo=$(realpath "${1:-$bench/../build-bench/kelvo}")
outages=${BENCH_OUTAGES:-1000000}
rounds=${BENCH_REPORT_RUNS:-20}
quality=${BENCH_QUALITY:-1}
awk 'BEGIN { strftime("%Y", 0, 1) }' 2>/dev/null ||
  { echo "bench: an awk with strftime is needed (mawk or gawk)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.kelvo"
history=$work/home/.kelvo/history
cc -O2 -o "$work/pairs" "$bench/pairs.c"
table=$work/table
# shellcheck source=bench/lib.sh
. "$bench/lib.sh"
table_head
# Both sides write their times in UTC.
TZ=UTC
HOME=$work/home
export TZ HOME

# Two families, an alive line every ten outages, outages of 1 to 17 seconds
# every 30 seconds on average, so that a million of them take about a
# year; every line with its monotonic seconds, every down line with its
# cause, the gateway asked and its edge's bound, and every up line with its
# totals and its bound, as the monitor writes them; a silent target every
# 25 outages; and, as the monitor writes them at the default window, a
# quality line of each family every 300 seconds, its figures varying from
# window to window.
awk -v n="$outages" -v quality="$quality" '
function windows(until,   f) {
  while (quality && q <= until) {
    for (f = 4; f <= 6; f += 2) {
      k++; lost = (k % 7 == 0) ? 3 : (k % 11 == 0) ? 1 : 0; m = 12 + (k % 50) / 10
      printf "%d\tquality\t%d\t300\t54\t%d\t%.3f\t%.3f\t%.3f\t%.3f\tmono=%d\n", \
        q, f, 54 - lost, m - 0.8, m, m * 1.6, m * 3 + (k % 13), q - t0
    }
    q += 300
  }
}
BEGIN {
  OFS = "\t"; t = 1700000000; t0 = t; q = t + 300; drops[4] = drops[6] = total[4] = total[6] = 0
  split("provider provider provider local dns provider link provider unknown", causes, " ")
  print t, "start", "4,6", "192.0.2.1,2001:db8::1", "mono=0"
  for (i = 0; i < n; i++) {
    t += 2 + i % 40; f = (i % 5 == 4) ? 6 : 4
    windows(t)
    cause = causes[1 + i % 9]
    asked = cause == "link" || cause == "unknown" ? "" : \
      "gateway=" (f == 4 ? "192.0.2.254" : "fe80::1%em0") OFS
    print t, "down", f, "192.0.2.1", "yes", "cause=" cause, asked "after=" (t - 2) "." (i % 1000), \
      "mono=" (t - t0)
    d = 1 + i % 17; t += d; drops[f]++; total[f] += d
    windows(t)
    print t, "up", f, d, "192.0.2.1", "drops=" drops[f], "total=" total[f], \
      "rundrops=" drops[f], "after=" (t - 1) ".5", "mono=" (t - t0)
    if (i % 10 == 0) { t += 5; windows(t); print t, "alive", "mono=" (t - t0) }
    if (i % 25 == 7) { t += 3; windows(t); print t, "silent", f, "192.0.2.1", 3, "mono=" (t - t0) }
  }
  print t + 1, "stop", "TERM", "mono=" (t + 1 - t0)
}' >"$history"

# measure NAME WHAT KELVO-ARGUMENTS...: checks that kelvo and the awk
# script write the same bytes, then times kelvo, the script and wc -l.
measure() {
  name=$1 what=$2
  shift 2
  "$kelvo" "$@" >"$work/kelvo.out"
  awk -F '\t' -v what="$what" -f "$bench/report.awk" "$history" >"$work/awk.out"
  cmp -s "$work/kelvo.out" "$work/awk.out" ||
    { echo "bench: kelvo $* and bench/report.awk differ: $(cmp "$work/kelvo.out" "$work/awk.out")" >&2; exit 1; }
  bytes=$(wc -c <"$work/kelvo.out")
  "$pairs" "$rounds" 1 -- "$kelvo" "$@" \
    -- awk -F '\t' -v what="$what" -f "$bench/report.awk" "$history" \
    -- wc -l "$history" >"$work/rounds"
  row "kelvo $name ($bytes bytes)" "$work/rounds" "$(wall 1)" "$(wall 2)" "awk, same bytes" s 1.5
  row "kelvo $name" "$work/rounds" "$(wall 1)" "$(wall 3)" "wc -l, the floor" s -
  row "kelvo $name, peak memory" "$work/rounds" "$(peak 1)" "$(peak 2)" "awk" kB -
}
pairs=$work/pairs
measure -report report -report
measure "-report -by day" day -report -by day
measure "-export csv" csv -export csv

echo
echo "$("$kelvo" -v); awk: $(awk -W version 2>/dev/null | head -n 1 || echo awk)"
echo "history: $outages outages, $(wc -l <"$history") lines, $(du -m "$history" | cut -f1) MB; TZ=UTC"
machine
echo
cat "$table"
