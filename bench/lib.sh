# shellcheck shell=sh
# What the bench scripts share: the table they print and the columns of
# bench/pairs.c's rounds. Sourced; $table names the table's file.

# The columns of side S (1 for the first command given to pairs) in its
# output: wall seconds, CPU seconds, peak kB.
wall() { echo $((3 * $1 - 2)); }
cpu() { echo $((3 * $1 - 1)); }
peak() { echo $((3 * $1)); }

# shellcheck disable=SC2154 # $table is the sourcing script's
table_head() {
  printf '| What | kelvo, median | compared with, median | ratio min | median | max | target | verdict |\n' >"$table"
  printf '|---|---|---|---|---|---|---|---|\n' >>"$table"
}

# row WHAT FILE KCOL OCOL OTHER-NAME UNIT TARGET: one line of the table
# from the columns KCOL (kelvo) and OCOL (the alternative) of FILE, one
# round per line; lines starting with # are the notes of bench/pairs.c.
# UNIT is s (shown in ms) or kB; a TARGET of - is none. The verdict is met
# or MISSED by the median ratio; a row whose processor was not its own
# says so, and is untrusted when no free one was found.
row() {
  awk -v what="$1" -v kc="$3" -v oc="$4" -v name="$5" -v unit="$6" -v target="$7" '
    function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    function sort(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j > 0 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    }
    /^# shared CPU/ { shared = shared (shared == "" ? "" : ", ") $4; sharedCount++; next }
    /^# untrusted/ { untrusted = 1; next }
    /^# on CPU/ { cpu = $4; next }
    /^#/ { next }
    { n++; k[n] = $kc; o[n] = $oc; r[n] = $kc / $oc }
    END {
      sort(k, n); sort(o, n); sort(r, n)
      scale = unit == "s" ? 1000 : 1
      shown = unit == "s" ? "ms" : unit
      verdict = target == "-" ? "" : (median(r, n) <= target ? "met" : "MISSED")
      if (untrusted) verdict = "untrusted: no free processor, all " sharedCount " shared"
      else if (shared != "") verdict = verdict " (CPU " shared " shared; on CPU " cpu ")"
      else if (cpu != "") verdict = verdict " (CPU " cpu ")"
      printf "| %s | %.4g %s | %.4g %s (%s) | %.2f | %.2f | %.2f | %s | %s |\n", what,
        median(k, n) * scale, shown, median(o, n) * scale, shown, name, r[1], median(r, n), r[n],
        target, verdict
    }' "$2" >>"$table"
}

# The machine the figures were taken on.
machine() {
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), kernel $(uname -r); load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
