#!/usr/bin/env bash
# How well kelvo sees real outages: in private network namespaces, with the
# system's ping, the loopback goes silent for a while (nftables drops what
# arrives, for IPv4, IPv6 or both) and comes back, and the times kelvo
# logged are compared with the times the line really fell silent and came
# back, and with the bounds its history gives each edge. Every namespace
# runs one kelvo at one setting and one outage of each length in a random
# order; all of them run at once, so that the bench takes minutes, not
# hours.
#   bench/detection.sh [path/to/kelvo]
# DETECTION_RUNS (default 10): namespaces per setting, that is outages of
# each length; DETECTION_LENGTHS ("4 10 15 30 60"): the outages' seconds;
# DETECTION_SETTINGS: the names of the settings to run, separated by "|"
# (default all). Needs root (unshare -n, ip, nft) and Linux; elsewhere it
# says so and stops with status 0, as it is a report and not a test.
set -eu

# One namespace: the part that runs inside `unshare -n`.
#   detection.sh --namespace DIR KELVO FAMILIES LENGTH...
# FAMILIES is what goes silent: "ipv4", "ipv6" or "ipv4, ipv6". Writes
# DIR/truth ("silent-before silent-after back-before back-after length"
# per outage, seconds since the epoch around the two changes of the rules)
# and DIR/console (kelvo's lines, each after the moment it was read).
if [ "${1:-}" = --namespace ]; then
  dir=$2 kelvo=$3 families=$4
  shift 4
  ip link set lo up
  # The IPv6 fallback; 127.0.0.2 is on the loopback already.
  ip -6 addr add 2001:db8::2/128 dev lo nodad
  # The moment each line arrives: kelvo flushes every line it prints.
  "$kelvo" -config "$dir/kelvo.conf" -nd </dev/null \
    > >(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$dir/console") 2>&1 &
  monitor=$!
  # A worker stopped early takes its kelvo with it.
  trap 'kill -TERM "$monitor" 2>/dev/null || true' EXIT
  printf 'table inet cut {\n  chain input {\n    type filter hook input priority 0;\n    meta nfproto { %s } drop\n  }\n}\n' \
    "$families" >"$dir/cut.nft"
  count() {
    local n
    n=$(grep -c "$1" "$dir/home/.kelvo/log" 2>/dev/null) || true
    echo "${n:-0}"
  }
  # settled SECONDS: waits until every recorded drop has its return, at
  # most SECONDS; true when it had to wait.
  settled() {
    local waited=1 left=$(($1 * 5))
    [ "$(count ': Connection down: ')" -gt "$(count ': connection up: ')" ] || waited=0
    while [ "$(count ': Connection down: ')" -gt "$(count ': connection up: ')" ] &&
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
    a=$EPOCHREALTIME
    nft -f "$dir/cut.nft"
    b=$EPOCHREALTIME
    sleep "$length"
    c=$EPOCHREALTIME
    nft delete table inet cut
    d=$EPOCHREALTIME
    echo "$a $b $c $d $length" >>"$dir/truth"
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
lengths=${DETECTION_LENGTHS:-4 10 15 30 60}

if [ "$(uname -s)" != Linux ] || [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null; then
  echo "bench/detection.sh: needs root and network namespaces (Linux, unshare -n); skipped"
  exit 0
fi
PATH=$PATH:/usr/sbin:/sbin
for tool in ping ip nft shuf; do
  command -v "$tool" >/dev/null || { echo "bench/detection.sh: $tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The settings compared: a name, what goes silent, then the configuration
# lines. The shipped sample's are those of dist/kelvo.conf.sample.
v4="ip=127.0.0.1\nfbip=127.0.0.2\n"
v6="ip6=::1\nfbip6=2001:db8::2\n"
sample="interval=3\ndinterval=2\npwait=2\n"
settings=(
  "default" "ipv4" "$v4"
  "pwait 1" "ipv4" "${v4}pwait=1\n"
  "default, no fallback" "ipv4" "ip=127.0.0.1\n"
  "pwait 1, no fallback" "ipv4" "ip=127.0.0.1\npwait=1\n"
  "default, both cut" "ipv4, ipv6" "$v4$v6"
  "sample, IPv4 cut" "ipv4" "$v4$v6$sample"
  "sample, IPv6 cut" "ipv6" "$v4$v6$sample"
  "sample, both cut" "ipv4, ipv6" "$v4$v6$sample"
  "interval 2, dinterval 1, pwait 1" "ipv4" "${v4}interval=2\ndinterval=1\npwait=1\npint=0.21\n"
)
chosen=${DETECTION_SETTINGS:-}

count=0
s=0
while [ "$s" -lt "${#settings[@]}" ]; do
  case "|$chosen|" in "||" | *"|${settings[s]}|"*) count=$((count + 1)) ;; esac
  s=$((s + 3))
done
echo "bench/detection.sh: $((count * runs)) namespaces, outages of ${lengths// /, } s; a few minutes"
started=$(date +%s)
workers=()
s=0
while [ "$s" -lt "${#settings[@]}" ]; do
  case "|$chosen|" in "||" | *"|${settings[s]}|"*) ;; *) s=$((s + 3)); continue ;; esac
  r=0
  while [ "$r" -lt "$runs" ]; do
    dir=$work/$((s / 3))-$r
    mkdir -p "$dir/home"
    printf '%b' "${settings[s + 2]}" >"$dir/kelvo.conf"
    echo "${settings[s]}" >"$dir/setting"
    echo "${settings[s + 1]}" >"$dir/families"
    # shellcheck disable=SC2086
    HOME=$dir/home unshare -n bash "$bench/detection.sh" --namespace "$dir" "$kelvo" \
      "${settings[s + 1]}" $lengths &
    workers+=($!)
    r=$((r + 1))
  done
  s=$((s + 3))
done
for worker in "${workers[@]}"; do wait "$worker"; done

# Each namespace becomes one list of events, in the order of their times
# (seconds since the epoch):
#   T a b c d length   an outage as the bench made it: silent from between
#                      a and b, back from between c and d
#   D f t              a record "Connection down" of family f (4 or 6), t its second
#   U f t seconds      a record "connection up" and its "Down for"
#   H f down|up t T0   the history's line of that edge and its bound (- for none)
#   Z f t              the history's line of a silent target
#   S t / F t          IPv4's target's / fallback's probe began
#   E t / A t          the line saying IPv4's check failed / its drop ended
for dir in "$work"/*-*; do
  {
    sed 's/^/T /' "$dir/truth"
    family=4
    while IFS= read -r line; do
      case $line in
        'IPv'[46]': Connection down: '*)
          echo "D ${line:3:1} $(date -d "${line#*: *: }" +%s)" ;;
        'IPv'[46]': connection up: '*)
          family=${line:3:1}
          upAt=$(date -d "${line#*: *: }" +%s) ;;
        *'Down for: '*)
          IFS=: read -r h m sec <<<"${line#*: }"
          echo "U $family $upAt $((10#$h * 3600 + 10#$m * 60 + 10#$sec))" ;;
      esac
    done <"$dir/home/.kelvo/log"
    awk -F'\t' '$2 == "down" || $2 == "up" {
        after = "-"
        for (i = 3; i <= NF; i++) if ($i ~ /^after=/) after = substr($i, 7)
        print "H", $3, $2, $1, after
      }
      $2 == "silent" { print "Z", $3, $1 }' "$dir/home/.kelvo/history"
    awk '/ Sending ICMP request to 127\.0\.0\.1\.\.\.$/ { print "S", $1 }
      / 127\.0\.0\.1 isn.t responding\. Trying fallback ip: / { print "F", $1 }
      / 127\.0\.0\.2 is not responding\. Connection broken\.$| No fallback ip specified\. / { print "E", $1 }
      / Got ICMP reply from 127\.0\.0\.1\.\. Connection available!$| 127\.0\.0\.2 replies\. Connection back up!$/ { print "A", $1 }' "$dir/console"
  } | awk '{ print ($1 == "D" || $1 == "U" || $1 == "Z" ? $3 : $1 == "H" ? $4 : $2), $0 }' |
    sort -s -g -k1,1 |
    cut -d' ' -f2- >"$dir/events"
done

# One line per outage and family that went silent, tab-separated: setting,
# family, length, recorded (1/0), then the errors of start, end and
# duration against the truth, and the same against the checks that could
# see it (IPv4 only: the first failing check after the line fell silent and
# the first probe that got an answer after it came back, the sampling of the
# check interval taken out), whether each edge lies inside its bounds (the
# bound before the moment the rules changed, the change before the end of
# the recorded second), the width of each bound (the recorded second less
# the moment given), and for an outage not recorded whether a silent target
# was kept. Start and end compare whole seconds, as the log has them, with
# the second of the moment they stand for, so that a perfect record reads
# 0; durations are in seconds. Also "check<TAB>setting<TAB>seconds" for
# each failed IPv4 check, from its probe line to the line that ends it, and
# "extra<TAB>setting" for each drop recorded where there was none.
for dir in "$work"/*-*; do
  awk -v setting="$(cat "$dir/setting")" -v families="$(cat "$dir/families")" '
    { kind[++n] = $1; f[n] = $2; x[n] = $3; y[n] = $4; z[n] = $5; w[n] = $6 }
    END {
      for (i = 1; i <= n; i++) {
        if (kind[i] == "S") began = f[i]
        if (kind[i] == "E" && began != "") printf "check\t%s\t%.3f\n", setting, f[i] - began
      }
      for (i = 1; i <= n; i++) {
        if (kind[i] == "H") bound[x[i], y[i], f[i]] = z[i]
      }
      for (q = 4; q <= 6; q += 2) {
        if (index(families, "ipv" q) == 0) continue
        for (i = 1; i <= n; i++) {
          if (kind[i] != "T") continue
          a = f[i]; b = x[i]; c = y[i]; d = z[i]; length_ = w[i]
          rd = ""; ru = ""; rs = ""; sd = ""; su = ""; began = ""; probe = ""; blip = 0
          for (j = 1; j <= n; j++) {
            if (kind[j] == "D" && f[j] == q && rd == "" && !used[j] && x[j] >= int(a) - 1 && x[j] <= d + 1) {
              rd = x[j]; used[j] = 1
              for (k = j + 1; k <= n; k++) if (kind[k] == "U" && f[k] == q) { ru = x[k]; rs = y[k]; break }
            }
            if (kind[j] == "Z" && f[j] == q && x[j] >= int(a) - 1 && x[j] <= d + 1) blip = 1
            if (q != 4) continue
            if (kind[j] == "S") began = f[j]
            if (kind[j] == "E" && sd == "" && f[j] > b && began < c) sd = began
            if (kind[j] == "S" || kind[j] == "F") probe = f[j]
            if (kind[j] == "A" && su == "" && f[j] > c) su = probe
          }
          if (rd == "" || ru == "") {
            printf "outage\t%s\tIPv%d\t%s\t0\t-\t-\t-\t-\t-\t-\t-\t-\t-\t%d\n", setting, q, length_, blip
            continue
          }
          printf "outage\t%s\tIPv%d\t%s\t1\t%d\t%d\t%.1f", setting, q, length_, rd - int(a), ru - int(c),
            rs - (c - b)
          if (sd != "" && su != "")
            printf "\t%d\t%d\t%.1f", rd - int(sd), ru - int(su), rs - (su - sd)
          else
            printf "\t-\t-\t-"
          t0 = bound["down", rd, q]; t1 = bound["up", ru, q]
          if (t0 == "" || t0 == "-" || t1 == "" || t1 == "-") { printf "\t0\t-\t-\t0\n"; continue }
          inside = t0 < b && a < rd + 1 && t1 < d && c < ru + 1
          printf "\t%d\t%.1f\t%.1f\t0\n", inside, rd - t0, ru - t1
        }
      }
      for (j = 1; j <= n; j++) if (kind[j] == "D" && !used[j]) printf "extra\t%s\n", setting
    }' "$dir/events" >>"$work/results"
done

# The tables: per setting, family and length, the share recorded and the
# median and greatest of each error (the greatest by size, with its sign),
# the edges inside their bounds, the widths of the bounds, and of the
# outages not recorded those kept as a silent target.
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
      k = $2 SUBSEP $3 SUBSEP $4; rows++; key[rows] = k; seen[rows] = $5
      for (c = 6; c <= 15; c++) field[rows, c] = $c
      total[k]++; recorded[k] += $5; inside[k] += $5 ? $12 : 0
      if (!$5) { missed[k]++; blips[k] += $15 }
      known[k] = 1
    }
    END {
      print "| Setting | Family | Outage | Recorded | Start error, median / max | End error | Duration error | Beyond sampling: start | end | duration | Edges inside bounds | Bound of start, median / max | of end | Missed, kept as silent target |"
      print "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
      count = split(settingsOrder, names, "|")
      for (s = 1; s <= count; s++) for (q = 4; q <= 6; q += 2) for (l = 1; l <= 3600; l++) {
        k = names[s] SUBSEP "IPv" q SUBSEP l
        if (!(k in known)) continue
        printf "| %s | IPv%d | %d s | %d/%d | %s s | %s s | %s s | %s s | %s s | %s s | %d/%d | %s s | %s s | %s |\n",
          names[s], q, l, recorded[k], total[k], cell(k, 6, "%+d"), cell(k, 7, "%+d"), cell(k, 8, "%+.1f"),
          cell(k, 9, "%+d"), cell(k, 10, "%+d"), cell(k, 11, "%+.1f"), inside[k], recorded[k],
          cell(k, 13, "%.1f"), cell(k, 14, "%.1f"), missed[k] ? blips[k] "/" missed[k] : "-"
      }
      print ""
      print "| Setting | Failed IPv4 checks | Each took, median | min | max | Drops recorded where there was none |"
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
  case "|$chosen|" in "||" | *"|${settings[s]}|"*) order="$order${order:+|}${settings[s]}" ;; esac
  s=$((s + 3))
done
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs, kernel $(uname -r), $(ping -V | head -n 1); $(($(date +%s) - started)) s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
summary "$order"
if [ -n "${DETECTION_KEEP:-}" ]; then cp "$work/results" "$DETECTION_KEEP"; fi
