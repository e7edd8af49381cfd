# shellcheck shell=bash
# What a user's shell loop would have to do to keep the records kelvo keeps
# through outages, as cheaply as a shell can (bash: the time stamps and the
# durations come from built-ins, not from date): N checks of the probe
# through sh -c, and at every change the same writes with the same bytes
# as kelvo and bench/c_outage_loop.c: at a drop the failed probe's record,
# the log's down record, the history's down line, the status and run files
# replaced; at a return the history's up line, the log's up record, the
# counter, status and run files replaced; after every check the end of the
# check written over the run file's last line, in place. A file is
# replaced through a synced temporary, so that the loop pays for
# durability as kelvo does: five syncs and five renames per outage. bash
# has no monotonic clock of its own: the run file's steady times are
# $EPOCHREALTIME, in the same format, and mono= counts $SECONDS.
# Run it with bash: outage_loop.sh N 'probe command line' STATE-DIRECTORY
n=$1
probe=$2
dir=$3
log=$dir/log
mkdir -p "$dir"

# replace FILE TEXT: the new content is on disk before it takes the name.
replace() {
  printf '%s' "$2" >"$1.tmp"
  sync "$1.tmp"
  mv "$1.tmp" "$1"
}
# clock NAME SECONDS: sets NAME to h:m:s as kelvo writes durations, without
# the subshell a command substitution would start.
clock() {
  printf -v "$1" '%02d:%02d:%02d' $(($2 / 3600)) $(($2 % 3600 / 60)) $(($2 % 60))
}
snapshot() {
  replace "$dir/stat" "$1
$2

127.0.0.1
0
0
$log


$log

"
}
# run_record STATE SINCE SINCE-STEADY: the run file, whose last line,
# the end of the last check, has a width fixed for mark_checked.
run_record() {
  printf -v record '%s\n%s\n%s\n%s\n%.3f\n%.3f\n%.3f\n%020.3f\n' "$1" "$started" "$2" \
    "$runDown" "$startedSteady" "$3" 10 "$lastCheck"
  replace "$dir/run" "$record"
  checkAt=$((${#record} - 21))
}
# mark_checked: the end of the check over the run file's last line, as
# kelvo writes it, without truncating the file: the read moves the offset
# of the descriptor that the write then uses.
mark_checked() {
  lastCheck=$EPOCHREALTIME
  printf -v field '%020.3f\n' "$lastCheck"
  exec 3<>"$dir/run"
  read -r -N "$checkAt" _ <&3
  printf '%s' "$field" >&3
  exec 3>&-
}

started=$EPOCHSECONDS startedSteady=$EPOCHREALTIME startedSeconds=$SECONDS lastCheck=0
down=0 drops=0 total=0 runDown=0 since=0 sinceSeconds=0 tookText="" totalText=""
# As at kelvo's start, so that every check has a line to rewrite.
run_record up 0 0
i=0
while [ "$i" -lt "$n" ]; do
  echo "Sending ICMP request to 127.0.0.1..."
  if output=$(sh -c "$probe"); then
    if [ "$down" = 1 ]; then
      printf '\a \a \a\n'
      echo "Got ICMP reply from 127.0.0.1.. Connection available!"
      now=$EPOCHSECONDS
      printf -v nowText '%(%a %b %e %H:%M:%S %Y)T' "$now"
      took=$((SECONDS - sinceSeconds))
      drops=$((drops + 1))
      total=$((total + took))
      runDown=$((runDown + took))
      clock tookText "$took"
      clock totalText "$total"
      printf '%s\tup\t4\t%s\t127.0.0.1\tdrops=%d\ttotal=%d\trundrops=%d\tmono=%d\n' "$now" "$took" \
        "$drops" "$total" "$drops" $((SECONDS - startedSeconds)) >>"$dir/history"
      printf 'IPv4: connection up: %s\n\tDown for: %s\n\t\tIPv4 Total: %s\n\tIPv4 connection dropped %d times.\n' \
        "$nowText" "$tookText" "$totalText" "$drops" >>"$log"
      replace "$dir/tot" "$drops
$total
"
      snapshot UP "$nowText"
      run_record up 0 0
      down=0
    fi
  else
    echo "No fallback ip specified. Assuming connection is unavailable."
    if [ "$down" = 0 ]; then
      since=$EPOCHSECONDS
      sinceSeconds=$SECONDS
      printf -v nowText '%(%a %b %e %H:%M:%S %Y)T' "$since"
      # The output without its last line end, as $(...) leaves it.
      printf '[IPv4] %s\n%s\n\n' "$nowText" "$output" >>"$dir/errors"
      echo "IPv4: Connection down: $nowText" >>"$log"
      printf '%s\tdown\t4\t127.0.0.1\tno\tmono=%d\n' "$since" $((SECONDS - startedSeconds)) \
        >>"$dir/history"
      snapshot DOWN "$nowText"
      run_record down "$since" "$EPOCHREALTIME"
      down=1
    fi
  fi
  mark_checked
  i=$((i + 1))
done
