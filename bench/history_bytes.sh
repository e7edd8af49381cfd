#!/bin/sh
# How much the history grows in a day at the default window of line
# quality (300 seconds), for two families: kelvo runs for three short
# windows with the bench's fake ping (two replies of about 12 ms a check),
# and each quality line it wrote is measured as it would read at the
# default window: 300 seconds covered, 54 requests sent (27 checks of an
# interval of 10 seconds) and the mono of its place in the day. A day
# without outages has no other lines: a quality line stands in for the
# alive line.
#   bench/history_bytes.sh [path/to/kelvo]
set -eu

bench=$(cd "$(dirname "$0")" && pwd)
kelvo=$(realpath "${1:-$bench/../build-bench/kelvo}")

work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home"
cc -O2 -o "$work/bin/ping" "$bench/fakeping.c"
ln -s ping "$work/bin/ping6"
PATH=$work/bin:$PATH
HOME=$work/home
export PATH HOME
printf 'ip=127.0.0.1\nip6=::1\ninterval=1\ndinterval=1\npint=0.5\nqualityWindow=10\n' >"$work/conf"
"$kelvo" -config "$work/conf" -nd -q >/dev/null &
pid=$!
sleep 32
kill -TERM "$pid"
wait "$pid" || true
pid=
history=$HOME/.kelvo/history

# Day 1 and day 100 of a run: the 288 windows of each family end at mono
# 300 to 86400 on the first day and 8553900 to 8640000 on the hundredth.
awk -F '\t' '
  $2 == "quality" {
    n++
    # The line, its line feed counted, without its covered seconds, counts
    # and mono, which differ at the default window.
    rest += length($0) + 1 - length($4) - length($5) - length($6) - length($11)
  }
  END {
    if (n == 0) { print "bench: no quality lines were written" > "/dev/stderr"; exit 1 }
    fixed = rest / n + 3 + 2 + 2 + length("mono=")
    for (day = 1; day <= 100; day += 99) {
      bytes = 0
      for (w = 1; w <= 288; w++) bytes += 2 * (fixed + length((day - 1) * 86400 + 300 * w))
      printf "day %3d of a run: 576 quality lines of %.1f bytes on average, %d bytes (%.1f KiB)\n", \
        day, bytes / 576, bytes, bytes / 1024
    }
  }' "$history"
