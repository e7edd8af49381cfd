# What a user could run instead of kelvo -report, -report -by day and
# -export csv: an awk script that reads the same history and writes the
# same bytes, for the bench's histories (start, down, up, alive, silent,
# quality and stop lines, written in order; no plain logs) in UTC, which
# the bench sets for both sides. The runs, the monitored time and the outages follow the
# history's rules: a run lasts from its start to its stop (or its last
# line), an outage from its down line to its up line, an outage still open
# at the end of a run ends with it. kelvo places a line at its start's
# time plus its mono= field, so that a step of the wall clock moves
# nothing; the bench's histories have no step, so the first field is that
# time and the script reads it alone. A window of line quality counts in
# the day of its middle; a period's median round trip is the median of its
# windows' medians, each weighted by its replies (nearest rank, exact up
# to 1,024 windows, past them from buckets 2% wide, as kelvo keeps them),
# its p95 the largest window p95. An outage takes its cause from its down
# line, and each edge's bound from its line's after=: the edge lies that
# much before the line's time, never before the run's start.
#   awk -F '\t' -v what=report|day|csv -f bench/report.awk HISTORY

function utc(t, format) { return strftime(format, t, 1) }
function readable(t) { return utc(t, "%Y-%m-%d %H:%M:%S") " +00:00" }
function iso(t) { return utc(t, "%Y-%m-%dT%H:%M:%S") "+00:00" }
# Unix milliseconds with three decimals.
function isoMillis(ms) { return utc(int(ms / 1000), "%Y-%m-%dT%H:%M:%S") sprintf(".%03d", ms % 1000) "+00:00" }
function clock(s) { return sprintf("%02d:%02d:%02d", int(s / 3600), int(s / 60) % 60, s % 60) }
function available(watchedFor, downFor,   kept) {
  if (watchedFor <= 0) return "-"
  # Cut, not rounded, as kelvo does.
  kept = int((watchedFor - downFor) * 100000 / watchedFor)
  return sprintf("%d.%03d%%", int(kept / 1000), kept % 1000)
}
# A cell that a spreadsheet would take for a formula gets a leading ', as
# kelvo writes it.
function csv(text) {
  if (text ~ /^[-=+@\t\r]/) text = "'" text
  if (text !~ /[,"\r\n]/) return text
  gsub(/"/, "\"\"", text)
  return "\"" text "\""
}

# The value of the line's tag, from field 6 on; "" without it.
function tag(word,   i) {
  for (i = 6; i <= NF; i++) if (index($i, word "=") == 1) return substr($i, length(word) + 2)
  return ""
}

# How many milliseconds before its line's time the edge that after= bounds
# lies, none when it lies after; -1 without a bound.
function spread(after,   part, ms) {
  if (after == "") return -1
  split(after, part, ".")
  ms = $1 * 1000 - (part[1] * 1000 + substr(part[2] "000", 1, 3))
  return ms > 0 ? ms : 0
}

# The bound of an edge at t that lies before milliseconds before it.
function bound(t, before,   ms) {
  if (before < 0) return ""
  ms = t * 1000 - before
  return isoMillis(ms > begun * 1000 ? ms : begun * 1000)
}

# One outage of family f over [a, b).
function outage(f, a, b, open, target, fallback, cause, startSpread, endSpread,   d, e) {
  seen[f] = 1
  if (what == "csv") {
    printf "%s,%s,%s,%d,%s,%s,%s,%s,%s\r\n", name[f], iso(a), open ? "" : iso(b), b - a,
      csv(target), fallback == "yes" ? "yes" : "no", bound(a, startSpread), bound(b, endSpread),
      cause
    return
  }
  down[f] += b - a
  count[f]++
  causeCount[f, cause]++
  causeDown[f, cause] += b - a
  if (b - a > longest[f]) longest[f] = b - a
  if (a > latest[f]) latest[f] = a
  if (what != "day") return
  # Each day the outage touches counts it, with the part in that day; one
  # that lasts no time at all belongs to the day it lies in.
  do {
    d = a - a % 86400
    e = d + 86400 < b ? d + 86400 : b
    periodDown[f, d] += e - a
    periodCount[f, d]++
    if (e - a > periodLongest[f, d]) periodLongest[f, d] = e - a
    a = e
  } while (a < b)
}

# Time in which family f was watched, [a, b).
function watched(f, a, b,   d, e) {
  seen[f] = 1
  monitored[f] += b - a
  if (!any || a < first) first = a
  if (!any || b > last) last = b
  any = 1
  if (what != "day") return
  while (a < b) {
    d = a - a % 86400
    e = d + 86400 < b ? d + 86400 : b
    periodMonitored[f, d] += e - a
    a = e
  }
}

# A window of family f that ended at t, covered its seconds and had its
# figures in $5 to $9.
function window(f, t,   a, d, middle) {
  a = t - $4 > begun ? t - $4 : begun
  middle = a + int((t - a) / 2)
  d = middle - middle % 86400
  quality(f, $5, $6, $8, $9)
  if (what == "day") quality(f SUBSEP d, $5, $6, $8, $9)
}

# Adds a window's figures to the period k: packets, the largest p95, and
# its median with its weight among the distinct medians.
function quality(k, sent, received, median, p95) {
  qSent[k] += sent
  qReceived[k] += received
  if (median == "") return
  if (!qReplied[k] || p95 + 0 > qP95[k]) qP95[k] = p95 + 0
  if (!qReplied[k] || median + 0 < qMin[k]) qMin[k] = median + 0
  if (!qReplied[k] || median + 0 > qMax[k]) qMax[k] = median + 0
  qReplied[k] = 1
  qWindows[k]++
  if (!((k, median) in qWeight)) qMedians[k] = qMedians[k] "\t" median
  qWeight[k, median] += received > 0 ? received : 1
  qTotal[k] += received > 0 ? received : 1
}

# The period's median of medians by nearest rank.
function medianOf(k,   n, v, i, j, x, rank, below, b, lo, hi, mid) {
  n = split(substr(qMedians[k], 2), v, "\t")
  rank = int((qTotal[k] * 500 + 999) / 1000)
  if (rank == 0) rank = 1
  if (qWindows[k] <= 1024) {
    for (i = 2; i <= n; i++) {
      x = v[i]
      for (j = i - 1; j >= 1 && v[j] + 0 > x + 0; j--) v[j + 1] = v[j]
      v[j + 1] = x
    }
    for (i = 1; i <= n; i++) {
      below += qWeight[k, v[i]]
      if (below >= rank) return v[i] + 0
    }
    return qMax[k]
  }
  split("", bucket)
  for (i = 1; i <= n; i++) {
    lo = 0; hi = 1040
    while (lo < hi) { mid = int((lo + hi) / 2); if (upper[mid] < v[i] + 0) lo = mid + 1; else hi = mid }
    if (lo == 1040) lo = 1039
    bucket[lo] += qWeight[k, v[i]]
  }
  for (i = 0; i < 1040; i++) {
    below += bucket[i]
    if (below >= rank) {
      x = 2 * upper[i] / (growth + 1)
      return x < qMin[k] ? qMin[k] : x > qMax[k] ? qMax[k] : x
    }
  }
  return qMax[k]
}

# The loss in percent, rounded up, as kelvo writes it.
function loss(k,   sent, received, kept) {
  sent = qSent[k] + 0; received = qReceived[k] + 0
  if (sent <= 0) return "-"
  if (received >= sent) return "0.000%"
  kept = received <= 0 ? 0 : int(received * 100000 / sent)
  if (kept > 99999) kept = 99999
  return sprintf("%d.%03d%%", int((100000 - kept) / 1000), (100000 - kept) % 1000)
}
function rtt(k, which) {
  if (!qReplied[k]) return "-"
  return sprintf("%.1f ms", which == "p95" ? qP95[k] : medianOf(k))
}

function endRun(end,   f) {
  for (f = 4; f <= 6; f += 2) {
    if (!watches[f]) continue
    if (isDown[f])
      outage(f, since[f], end > since[f] ? end : since[f], 1, target[f], fallback[f], cause[f],
        downSpread[f], -1)
    watched(f, begun, end > begun ? end : begun)
  }
  running = 0
}

BEGIN {
  name[4] = "IPv4"; name[6] = "IPv6"
  if (what == "csv") printf "family,start,end,duration,target,fallback,start_after,end_after,cause\r\n"
  split("link local dns provider unknown", causeNames, " ")
  for (i = 1; i <= 5; i++) known[causeNames[i]] = 1
  # The bounds of kelvo's buckets of round trips, computed as it does.
  growth = 1.01 / 0.99
  u = 0.001
  for (i = 0; i < 1040; i++) { upper[i] = u; u *= growth }
}

$2 == "start" {
  if (running) endRun(lastLine)
  running = 1
  begun = lastLine = $1
  watches[4] = $3 ~ /4/
  watches[6] = $3 ~ /6/
  isDown[4] = isDown[6] = 0
  next
}
$2 == "stop" { if (running) endRun($1); next }
$2 == "alive" { if (running) lastLine = $1; next }
$2 == "down" {
  if (!running || !watches[$3] || isDown[$3]) next
  lastLine = $1
  isDown[$3] = 1
  since[$3] = $1
  target[$3] = $4
  fallback[$3] = $5
  cause[$3] = tag("cause")
  if (!(cause[$3] in known)) cause[$3] = "unknown"
  downSpread[$3] = spread(tag("after"))
  next
}
$2 == "silent" {
  if (!running || !watches[$3]) next
  lastLine = $1
  seen[$3] = 1
  silent[$3]++
  periodSilent[$3, $1 - $1 % 86400]++
  next
}
$2 == "quality" {
  if (!running || !watches[$3]) next
  lastLine = $1
  if (what != "csv") window($3, $1)
  next
}
$2 == "up" {
  if (!running || !isDown[$3]) next
  lastLine = $1
  isDown[$3] = 0
  outage($3, $1 - $4 > begun ? $1 - $4 : begun, $1, 0, $5, fallback[$3], cause[$3], downSpread[$3],
    spread(tag("after")))
  next
}

END {
  if (running) endRun(lastLine)
  if (what == "csv") exit
  printf "Report from %s to %s\n\n", readable(first), readable(last)
  span = last - first
  line = sprintf("%-14s", "")
  for (f = 4; f <= 6; f += 2) if (seen[f]) line = line sprintf("%28s", name[f])
  print line
  row("monitored"); for (f = 4; f <= 6; f += 2) if (seen[f]) cell(clock(monitored[f])); print line
  row("unmonitored")
  for (f = 4; f <= 6; f += 2) if (seen[f]) cell(clock(span > monitored[f] ? span - monitored[f] : 0))
  print line
  row("outages"); for (f = 4; f <= 6; f += 2) if (seen[f]) cell(count[f] + 0); print line
  row("target silent"); for (f = 4; f <= 6; f += 2) if (seen[f]) cell(silent[f] + 0); print line
  row("down, total"); for (f = 4; f <= 6; f += 2) if (seen[f]) cell(clock(down[f])); print line
  row("down, longest"); for (f = 4; f <= 6; f += 2) if (seen[f]) cell(clock(longest[f])); print line
  row("down, mean")
  for (f = 4; f <= 6; f += 2) if (seen[f]) cell(count[f] ? clock(int(down[f] / count[f])) : "-")
  print line
  row("availability")
  for (f = 4; f <= 6; f += 2) if (seen[f]) cell(available(monitored[f], down[f]))
  print line
  row("last outage")
  for (f = 4; f <= 6; f += 2) if (seen[f]) cell(count[f] ? readable(latest[f]) : "-")
  print line
  row("packet loss"); for (f = 4; f <= 6; f += 2) if (seen[f]) cell(loss(f)); print line
  row("round trip median"); for (f = 4; f <= 6; f += 2) if (seen[f]) cell(rtt(f, "p50")); print line
  row("round trip p95"); for (f = 4; f <= 6; f += 2) if (seen[f]) cell(rtt(f, "p95")); print line
  printf "\nOutages and down time by cause\n%14s", ""
  for (f = 4; f <= 6; f += 2) if (seen[f]) printf "%28s", name[f]
  printf "\n"
  for (i = 1; i <= 5; i++) {
    c = causeNames[i]
    printf "%-14s", c
    for (f = 4; f <= 6; f += 2)
      if (seen[f]) printf "%28s", (causeCount[f, c] + 0) ", " clock(causeDown[f, c] + 0)
    printf "\n"
  }
  if (what != "day") exit
  for (f = 4; f <= 6; f += 2) {
    if (!seen[f]) continue
    printf "\n%s by day\n%-10s %10s %11s %7s %10s %10s %9s %6s %8s %9s %9s\n", name[f], "day",
      "monitored", "unmonitored", "outages", "down", "longest", "available", "silent", "loss",
      "rtt p50", "rtt p95"
    for (d = first - first % 86400; d < last; d += 86400) {
      length_ = (d + 86400 < last ? d + 86400 : last) - (d > first ? d : first)
      m = periodMonitored[f, d] + 0
      printf "%-10s %10s %11s %7d %10s %10s %9s %6d %8s %9s %9s\n", utc(d, "%Y-%m-%d"), clock(m),
        clock(length_ > m ? length_ - m : 0), periodCount[f, d] + 0, clock(periodDown[f, d] + 0),
        clock(periodLongest[f, d] + 0), available(m, periodDown[f, d] + 0),
        periodSilent[f, d] + 0, loss(f SUBSEP d), rtt(f SUBSEP d, "p50"), rtt(f SUBSEP d, "p95")
    }
  }
}

# A label longer than its column takes room from the first value's, as
# kelvo does, so that every value still ends where the others do.
function row(label) { line = sprintf("%-14s", label); width = 28 - (length(line) - 14) }
function cell(text) { line = line sprintf("%" width "s", text); width = 28 }
