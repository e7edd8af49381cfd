#!/bin/sh
# -report and -export csv on a history of 1,000,000 outages within a year
# with a year of quality lines, against an awk script that sums the same
# durations from the same file, timed in interleaved pairs, with the peak
# memory of each side.
#   bench/report_bench.sh [path/to/kelvo]
# BENCH_OUTAGES (default 1000000) sets the number of outages, BENCH_PAIRS
# (default 7) the number of pairs per row; BENCH_QUALITY=0 leaves the
# quality lines out.
set -eu

bench=$(cd "$(dirname "$0")" && pwd)
kelvo=$(realpath "${1:-$bench/../build-bench/kelvo}")
outages=${BENCH_OUTAGES:-1000000}
pairs=${BENCH_PAIRS:-7}
quality=${BENCH_QUALITY:-1}
[ -x /usr/bin/time ] || { echo "bench: please install time (/usr/bin/time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.kelvo"
history=$work/home/.kelvo/history

# Two families, an alive line every ten outages, outages of 1 to 17 seconds
# every 30 seconds on average, so that a million of them take about a
# year; every line with its monotonic seconds and every up line with its
# totals, as the monitor writes them; and, as the monitor writes them at
# the default window, a quality line of each family every 300 seconds, its
# figures varying from window to window.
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
  print t, "start", "4,6", "192.0.2.1,2001:db8::1", "mono=0"
  for (i = 0; i < n; i++) {
    t += 2 + i % 40; f = (i % 5 == 4) ? 6 : 4
    windows(t)
    print t, "down", f, "192.0.2.1", "yes", "mono=" (t - t0)
    d = 1 + i % 17; t += d; drops[f]++; total[f] += d
    windows(t)
    print t, "up", f, d, "192.0.2.1", "drops=" drops[f], "total=" total[f], \
      "rundrops=" drops[f], "mono=" (t - t0)
    if (i % 10 == 0) { t += 5; windows(t); print t, "alive", "mono=" (t - t0) }
  }
  print t + 1, "stop", "TERM", "mono=" (t + 1 - t0)
}' >"$history"
# What a user could run instead: the total seconds down from the same file.
# shellcheck disable=SC2016 # the fields are awk's, not the shell's
sum_script='$2 == "up" { s += $4 } END { print s }'

# One timed run: seconds and peak KiB on one line.
timed() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}

row() {
  name=$1
  shift
  : >"$work/ratios"
  : >"$work/kelvo_kib"
  : >"$work/awk_kib"
  i=0
  while [ "$i" -lt "$pairs" ]; do
    k=$(HOME=$work/home timed "$@")
    a=$(timed awk -F '\t' "$sum_script" "$history")
    echo "${k% *} ${a% *}" | awk '{ printf "%.4f\n", ($2 > 0 ? $1 / $2 : 0) }' >>"$work/ratios"
    echo "${k#* }" >>"$work/kelvo_kib"
    echo "${a#* }" >>"$work/awk_kib"
    i=$((i + 1))
  done
  sort -n "$work/ratios" | awk -v name="$name" \
    -v kk="$(sort -n "$work/kelvo_kib" | tail -n 1)" -v ak="$(sort -n "$work/awk_kib" | tail -n 1)" '
    { r[NR] = $1 }
    END { printf "%-22s %6.2f %6.2f %6.2f %10d %10d\n", name, r[1], r[int((NR + 1) / 2)], r[NR], kk, ak }'
}

echo "kelvo $("$kelvo" -v), $(nproc) CPUs, $(uname -sr)"
echo "history: $outages outages, $(grep -c "$(printf '\tquality\t')" "$history") quality lines, $(wc -l <"$history") lines, $(du -m "$history" | cut -f1) MB, $(awk -F '\t' 'NR == 1 { a = $1 } END { printf "%.0f", ($1 - a) / 86400 }' "$history") days"
echo "awk total down: $(awk -F '\t' "$sum_script" "$history") s"
printf '%-22s %6s %6s %6s %10s %10s\n' "kelvo / awk ($pairs pairs)" min median max "kelvo KiB" "awk KiB"
row "-report" "$kelvo" -report
row "-report -by day" "$kelvo" -report -by day
row "-export csv" "$kelvo" -export csv
