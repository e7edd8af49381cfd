# shellcheck shell=sh
# The monitor a user could write instead: announce the check, run the probe
# command line through sh -c and keep its output, N times, with no pause.
# Run it with sh or bash: shell_loop.sh N 'probe command line'
n=$1
probe=$2
i=0
while [ "$i" -lt "$n" ]; do
  echo "Sending ICMP request to 127.0.0.1..."
  output=$(sh -c "$probe")
  i=$((i + 1))
done
: "$output"
