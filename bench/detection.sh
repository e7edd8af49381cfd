#!/usr/bin/env bash
# How well kelvo sees real outages: in private network namespaces, with the
# system's ping, the loopback is taken down for a while and brought back,
# and the times kelvo logged are compared with the times the link really
# went down and came back. Every namespace runs one kelvo at the default
# intervals and one outage of each length in a random order; all of them
# run at once, so that the bench takes minutes, not hours.
#   bench/detection.sh [path/to/kelvo]
# DETECTION_RUNS (default 10): namespaces per setting, that is outages of
# each length; DETECTION_LENGTHS ("5 15 30 60"): the outages' seconds.
# Needs root (unshare -n, ip link) and Linux; elsewhere it says so and stops
# with status 0, as it is a report and not a test.
set -eu

# One namespace: the part that runs inside `unshare -n`.
#   detection.sh --namespace DIR KELVO LENGTH...
# Writes DIR/truth ("down up length" per outage, seconds since the epoch)
# and DIR/console (kelvo's lines, each after the moment it was read).
if [ "${1:-}" = --namespace ]; then
  dir=$2 kelvo=$3
  shift 3
  ip link set lo up
  # The moment each line arrives: kelvo flushes every line it prints.
  "$kelvo" -config "$dir/kelvo.conf" -nd </dev/null \
    > >(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$dir/console") 2>&1 &
  monitor=$!
  # A worker stopped early takes its kelvo with it.
  trap 'kill -TERM "$monitor" 2>/dev/null || true' EXIT
  count() {
    local n
    n=$(grep -c "$1" "$dir/home/.kelvo/log" 2>/dev/null) || true
    echo "${n:-0}"
  }
  # settled SECONDS: waits until every recorded drop has its return, at
  # most SECONDS; true when it had to wait.
  settled() {
    local waited=1 left=$(($1 * 5))
    [ "$(count 'IPv4: Connection down: ')" -gt "$(count 'IPv4: connection up: ')" ] || waited=0
    while [ "$(count 'IPv4: Connection down: ')" -gt "$(count 'IPv4: connection up: ')" ] &&
      [ "$left" -gt 0 ]; do
      sleep 0.2
      left=$((left - 1))
    done
    [ "$waited" = 1 ]
  }
  left=100
  until grep -q 'Sending ICMP request' "$dir/console" 2>/dev/null || [ "$left" = 0 ]; do
    sleep 0.1
    left=$((left - 1))
  done
  # A random place in the cycle of checks for the first outage.
  sleep $((RANDOM % 11))
  for length in $(shuf -e "$@"); do
    ip link set lo down
    down=$EPOCHREALTIME
    sleep "$length"
    ip link set lo up
    up=$EPOCHREALTIME
    echo "$down $up $length" >>"$dir/truth"
    sleep $((RANDOM % 21 + 20))
    # Without pwait a return may be seen only 28 s after it happened; the
    # next outage waits for it, so that no two outages run into one, and
    # then starts at a random place in the cycle again.
    if settled 90; then sleep $((RANDOM % 11)); fi
  done
  settled 90 || true
  kill -TERM "$monitor"
  wait "$monitor" || true
  trap - EXIT
  sleep 0.5
  exit 0
fi

bench=$(cd "$(dirname "$0")" && pwd)
kelvo=$(realpath "${1:-$bench/../build-bench/kelvo}")
runs=${DETECTION_RUNS:-10}
lengths=${DETECTION_LENGTHS:-5 15 30 60}

if [ "$(uname -s)" != Linux ] || [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null; then
  echo "bench/detection.sh: needs root and network namespaces (Linux, unshare -n); skipped"
  exit 0
fi
for tool in ping ip shuf; do
  command -v "$tool" >/dev/null || { echo "bench/detection.sh: $tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The settings compared: a name, then the configuration lines.
settings=(
  "default" "ip=127.0.0.1\nfbip=127.0.0.2\n"
  "pwait 1" "ip=127.0.0.1\nfbip=127.0.0.2\npwait=1\n"
  "default, no fallback" "ip=127.0.0.1\n"
  "pwait 1, no fallback" "ip=127.0.0.1\npwait=1\n"
)

echo "bench/detection.sh: $((${#settings[@]} * runs / 2)) namespaces, outages of ${lengths// /, } s; a few minutes"
started=$(date +%s)
workers=()
s=0
while [ "$s" -lt "${#settings[@]}" ]; do
  r=0
  while [ "$r" -lt "$runs" ]; do
    dir=$work/$((s / 2))-$r
    mkdir -p "$dir/home"
    printf '%b' "${settings[s + 1]}" >"$dir/kelvo.conf"
    echo "${settings[s]}" >"$dir/setting"
    # shellcheck disable=SC2086
    HOME=$dir/home unshare -n bash "$bench/detection.sh" --namespace "$dir" "$kelvo" $lengths &
    workers+=($!)
    r=$((r + 1))
  done
  s=$((s + 2))
done
for worker in "${workers[@]}"; do wait "$worker"; done

# Each namespace becomes one list of events, in the order of their times
# (seconds since the epoch):
#   T down up length   an outage as the bench made it
#   D t                a record "Connection down", t its whole second
#   U t seconds        a record "connection up" and its "Down for"
#   S t / F t          the target's / the fallback's probe began
#   E t / A t          the line saying a check failed / a drop ended
for dir in "$work"/*-*; do
  {
    sed 's/^/T /' "$dir/truth"
    while IFS= read -r line; do
      case $line in
        'IPv4: Connection down: '*) echo "D $(date -d "${line#*: *: }" +%s)" ;;
        'IPv4: connection up: '*) upAt=$(date -d "${line#*: *: }" +%s) ;;
        *'Down for: '*)
          IFS=: read -r h m sec <<<"${line#*: }"
          echo "U $upAt $((10#$h * 3600 + 10#$m * 60 + 10#$sec))" ;;
      esac
    done <"$dir/home/.kelvo/log"
    awk '/ Sending ICMP request to / { print "S", $1 }
      / Trying fallback ip: / { print "F", $1 }
      / Connection broken\.$| Assuming connection is unavailable\.$/ { print "E", $1 }
      / Connection available!$| Connection back up!$/ { print "A", $1 }' "$dir/console"
  } | sort -s -g -k2,2 >"$dir/events"
done

# One line per outage, tab-separated: setting, length, recorded (1/0), then
# the errors of start, end and duration against the truth, and the same
# against the checks that could see it: the first failing check after the
# link went down and the first probe that got an answer after it came back
# (the sampling of the check interval taken out). Start and end compare
# whole seconds, as the log has them, with the second of the moment they
# stand for, so that a perfect record reads 0; durations are in seconds.
# Also "check<TAB>setting<TAB>seconds" for each failed check, from its probe
# line to the line that ends it, and "extra<TAB>setting" for each drop
# recorded where there was none.
for dir in "$work"/*-*; do
  awk -v setting="$(cat "$dir/setting")" '
    { kind[++n] = $1; t[n] = $2; x[n] = $3; y[n] = $4 }
    END {
      for (i = 1; i <= n; i++) {
        if (kind[i] == "S") began = t[i]
        if (kind[i] == "E" && began != "") printf "check\t%s\t%.3f\n", setting, t[i] - began
      }
      for (i = 1; i <= n; i++) {
        if (kind[i] != "T") continue
        down = t[i]; up = x[i]; length_ = y[i]
        rd = ""; ru = ""; rs = ""; sd = ""; su = ""; began = ""; probe = ""
        for (j = 1; j <= n; j++) {
          if (kind[j] == "D" && rd == "" && t[j] >= int(down) - 1 && t[j] <= up + 1) {
            rd = t[j]; used[j] = 1
            for (k = j + 1; k <= n; k++) if (kind[k] == "U") { ru = t[k]; rs = x[k]; break }
          }
          if (kind[j] == "S") began = t[j]
          if (kind[j] == "E" && sd == "" && t[j] > down && began < up) sd = began
          if (kind[j] == "S" || kind[j] == "F") probe = t[j]
          if (kind[j] == "A" && su == "" && t[j] > up) su = probe
        }
        if (rd == "" || ru == "") { printf "outage\t%s\t%s\t0\n", setting, length_; continue }
        printf "outage\t%s\t%s\t1\t%d\t%d\t%.1f", setting, length_, rd - int(down), ru - int(up),
          rs - (up - down)
        if (sd != "" && su != "")
          printf "\t%d\t%d\t%.1f\n", rd - int(sd), ru - int(su), rs - (su - sd)
        else
          printf "\t-\t-\t-\n"
      }
      for (j = 1; j <= n; j++) if (kind[j] == "D" && !used[j]) printf "extra\t%s\n", setting
    }' "$dir/events" >>"$work/results"
done

# The table: per setting and length, the share recorded and the median and
# greatest of each error (the greatest by size, with its sign).
summary() {
  awk -F'\t' -v settingsOrder="$1" '
    function sort(a, m,   i, j, v) {
      for (i = 2; i <= m; i++) { v = a[i]; for (j = i - 1; j > 0 && a[j] > v; j--) a[j + 1] = a[j]; a[j + 1] = v }
    }
    function median(a, m) { return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2 }
    # "median / greatest" of column c of the recorded outages of key k.
    function cell(k, c, fmt,   m, i, a, far, v) {
      m = 0; far = 0
      for (i = 1; i <= rows; i++) {
        if (key[i] != k || !seen[i] || field[i, c] == "-") continue
        v = field[i, c] + 0; a[++m] = v
        if ((v < 0 ? -v : v) > (far < 0 ? -far : far)) far = v
      }
      if (m == 0) return "-"
      sort(a, m)
      return sprintf(fmt " / " fmt, median(a, m), far)
    }
    $1 == "check" { checks[$2] = checks[$2] " " $3; next }
    $1 == "extra" { extra[$2]++; next }
    $1 == "outage" {
      k = $2 SUBSEP $3; rows++; key[rows] = k; seen[rows] = $4
      for (c = 5; c <= 10; c++) field[rows, c] = $c
      total[k]++; recorded[k] += $4
      if (!(k in known)) { known[k] = 1; lengths[$3] = 1 }
    }
    END {
      print "| Setting | Outage | Recorded | Start error, median / max | End error | Duration error | Beyond sampling: start | end | duration |"
      print "|---|---|---|---|---|---|---|---|---|"
      count = split(settingsOrder, names, "|")
      for (s = 1; s <= count; s++) for (l = 1; l <= 3600; l++) {
        k = names[s] SUBSEP l
        if (!(k in known)) continue
        printf "| %s | %d s | %d/%d | %s s | %s s | %s s | %s s | %s s | %s s |\n", names[s], l,
          recorded[k], total[k], cell(k, 5, "%+d"), cell(k, 6, "%+d"), cell(k, 7, "%+.1f"),
          cell(k, 8, "%+d"), cell(k, 9, "%+d"), cell(k, 10, "%+.1f")
      }
      print ""
      print "| Setting | Failed checks | Each took, median | min | max | Drops recorded where there was none |"
      print "|---|---|---|---|---|---|"
      for (s = 1; s <= count; s++) {
        m = split(checks[names[s]], a, " ")
        if (m == 0) { printf "| %s | 0 | - | - | - | %d |\n", names[s], extra[names[s]]; continue }
        sort(a, m)
        printf "| %s | %d | %.2f s | %.2f s | %.2f s | %d |\n", names[s], m, median(a, m), a[1], a[m],
          extra[names[s]] + 0
      }
    }' "$work/results"
}

order=""
s=0
while [ "$s" -lt "${#settings[@]}" ]; do
  order="$order${order:+|}${settings[s]}"
  s=$((s + 2))
done
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs, kernel $(uname -r), $(ping -V | head -n 1); $(($(date +%s) - started)) s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
summary "$order"
if [ -n "${DETECTION_KEEP:-}" ]; then cp "$work/results" "$DETECTION_KEEP"; fi
