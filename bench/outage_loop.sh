# shellcheck shell=bash
# What a user's shell loop would have to do to keep the records kelvo keeps
# through outages, as cheaply as a shell can (bash: the time stamps and the
# durations come from built-ins, not from date): N checks of the probe
# through sh -c, and at every change the same files kelvo writes, with the
# status and counter files replaced through a synced temporary, so that it
# pays for durability as kelvo does.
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

down=0 drops=0 total=0 since=0 tookText="" totalText=""
i=0
while [ "$i" -lt "$n" ]; do
  echo "Sending ICMP request to 127.0.0.1..."
  if output=$(sh -c "$probe"); then
    if [ "$down" = 1 ]; then
      echo "Got ICMP reply from 127.0.0.1.. Connection available!"
      printf -v now '%(%a %b %e %H:%M:%S %Y)T' -1
      took=$((SECONDS - since))
      drops=$((drops + 1))
      total=$((total + took))
      replace "$dir/tot" "$drops
$total
"
      clock tookText "$took"
      clock totalText "$total"
      printf 'IPv4: connection up: %s\n\tDown for: %s\n\t\tIPv4 Total: %s\n\tIPv4 connection dropped %d times.\n' \
        "$now" "$tookText" "$totalText" "$drops" >>"$log"
      snapshot UP "$now"
      down=0
    fi
  else
    echo "No fallback ip specified. Assuming connection is unavailable."
    : >>"$log"
    if [ "$down" = 0 ]; then
      printf -v now '%(%a %b %e %H:%M:%S %Y)T' -1
      printf '[IPv4] %s\n%s\n\n' "$now" "$output" >>"$dir/errors"
      echo "IPv4: Connection down: $now" >>"$log"
      snapshot DOWN "$now"
      down=1
      since=$SECONDS
    fi
  fi
  i=$((i + 1))
done
