# What a user could run instead of kelvo -report, -report -by day and
# -export csv: an awk script that reads the same history and writes the
# same bytes, for the bench's histories (start, down, up, alive and stop
# lines, written in order; no plain logs) in UTC, which the bench sets for
# both sides. The runs, the monitored time and the outages follow the
# history's rules: a run lasts from its start to its stop (or its last
# line), an outage from its down line to its up line, an outage still open
# at the end of a run ends with it. kelvo places a line at its start's
# time plus its mono= field, so that a step of the wall clock moves
# nothing; the bench's histories have no step, so the first field is that
# time and the script reads it alone.
#   awk -F '\t' -v what=report|day|csv -f bench/report.awk HISTORY

function utc(t, format) { return strftime(format, t, 1) }
function readable(t) { return utc(t, "%Y-%m-%d %H:%M:%S") " +00:00" }
function iso(t) { return utc(t, "%Y-%m-%dT%H:%M:%S") "+00:00" }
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

# One outage of family f over [a, b).
function outage(f, a, b, open, target, fallback,   d, e) {
  seen[f] = 1
  if (what == "csv") {
    printf "%s,%s,%s,%d,%s,%s\r\n", name[f], iso(a), open ? "" : iso(b), b - a, csv(target),
      fallback == "yes" ? "yes" : "no"
    return
  }
  down[f] += b - a
  count[f]++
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

function endRun(end,   f) {
  for (f = 4; f <= 6; f += 2) {
    if (!watches[f]) continue
    if (isDown[f]) outage(f, since[f], end > since[f] ? end : since[f], 1, target[f], fallback[f])
    watched(f, begun, end > begun ? end : begun)
  }
  running = 0
}

BEGIN { name[4] = "IPv4"; name[6] = "IPv6"; if (what == "csv") printf "family,start,end,duration,target,fallback\r\n" }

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
  next
}
$2 == "up" {
  if (!running || !isDown[$3]) next
  lastLine = $1
  isDown[$3] = 0
  outage($3, $1 - $4 > begun ? $1 - $4 : begun, $1, 0, $5, fallback[$3])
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
  if (what != "day") exit
  for (f = 4; f <= 6; f += 2) {
    if (!seen[f]) continue
    printf "\n%s by day\n%-10s %10s %11s %7s %10s %10s %9s\n", name[f], "day", "monitored",
      "unmonitored", "outages", "down", "longest", "available"
    for (d = first - first % 86400; d < last; d += 86400) {
      length_ = (d + 86400 < last ? d + 86400 : last) - (d > first ? d : first)
      m = periodMonitored[f, d] + 0
      printf "%-10s %10s %11s %7d %10s %10s %9s\n", utc(d, "%Y-%m-%d"), clock(m),
        clock(length_ > m ? length_ - m : 0), periodCount[f, d] + 0, clock(periodDown[f, d] + 0),
        clock(periodLongest[f, d] + 0), available(m, periodDown[f, d] + 0)
    }
  }
}

function row(label) { line = sprintf("%-14s", label) }
function cell(text) { line = line sprintf("%28s", text) }
