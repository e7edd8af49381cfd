#!/bin/sh
# Before a start the user unit and the system-wide template unit remove a
# pid file left behind, whose lock nobody holds, whatever it names, and
# leave one whose lock is held: after a kelvo was killed outright (as by a
# power cut) the service starts it again, while a start by hand is still
# refused until -quit.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
need flock

home=$scratch/home
pidfile=$home/.kelvo/kelvo.pid
bin=$scratch/bin
mkdir -p "$home/.kelvo" "$bin" "$scratch/other"

# The program under test and a ping that always gets its reply; a process
# whose command name is kelvo, and one of another program, each run from a
# copy of its own so that only this check's processes run them.
cp "$KELVO_BINARY" "$bin/kelvo"
printf '#!/bin/sh\nexit 0\n' >"$bin/ping"
chmod 755 "$bin/ping"
printf 'ip=127.0.0.1\ninterval=4\n' >"$scratch/kelvo.conf"
cp "$(command -v sleep)" "$scratch/kelvo"
cp "$(command -v sleep)" "$scratch/other/sleep"
"$scratch/kelvo" 60 &
kelvo_pid=$!
"$scratch/other/sleep" 60 &
other_pid=$!
monitor=
holder=
stop_own() { if runs_program "$1" "$2"; then signal_own TERM "$1" "$2"; fi; }
trap 'stop_own "$kelvo_pid" "$scratch/kelvo"; stop_own "$other_pid" "$scratch/other/sleep"
stop_own "$monitor" "$bin/kelvo"; stop_own "$holder" "$scratch/other/sleep"
rm -rf "$KELVO_SCRATCH"' EXIT
# A process that has ended leaves its id unused.
sh -c 'exit 0' &
dead_pid=$!
wait "$dead_pid"

# The manager hands the shell HOME, that of the unit's user; $$ is a $.
prestart() { HOME=$home sh "$scratch/prestart"; }

# A kelvo in the foreground, as the units run it.
start_monitor() {
	HOME=$home PATH=$bin:$PATH "$bin/kelvo" -config "$scratch/kelvo.conf" -nd -q \
		>"$scratch/monitor.out" 2>&1 &
	monitor=$!
	i=0
	until [ "$(cat "$pidfile" 2>/dev/null)" = "$monitor" ]; do
		i=$((i + 1))
		[ "$i" -le 50 ] || fail "no kelvo running: $(cat "$scratch/monitor.out")"
		sleep 0.1
	done
}

for unit in kelvo.service kelvo@.service; do
	sed -n "s/^ExecStartPre=\/bin\/sh -c '\(.*\)'$/\1/p" "$KELVO_SOURCE_DIR/dist/systemd/$unit" |
		sed 's/\$\$/$/g' >"$scratch/prestart"
	[ -s "$scratch/prestart" ] || fail "$unit: no ExecStartPre shell code"

	rm -f "$pidfile"
	prestart || fail "$unit: fails without a pid file"
	[ ! -e "$pidfile" ] || fail "$unit: made a pid file"

	# Nobody holds the lock: left behind, even where the id now names a
	# running program called kelvo.
	for content in "$other_pid" "$dead_pid" "" "abc" "0" "$kelvo_pid" "$other_pid
$kelvo_pid"; do
		printf '%s\n' "$content" >"$pidfile"
		prestart || fail "$unit: fails on the pid file [$content]"
		[ ! -e "$pidfile" ] || fail "$unit: kept a pid file whose lock nobody holds: [$content]"
	done

	# A live holder of the lock is the instance, whatever the file says.
	for content in "$dead_pid" ""; do
		printf '%s\n' "$content" >"$pidfile"
		# The lock goes with the descriptor into the program run.
		(
			exec 9<"$pidfile"
			flock 9
			exec "$scratch/other/sleep" 60
		) &
		holder=$!
		i=0
		while flock -n "$pidfile" true; do
			i=$((i + 1))
			[ "$i" -le 50 ] || fail "the lock was not taken"
			sleep 0.1
		done
		prestart || fail "$unit: fails on a locked pid file [$content]"
		[ -e "$pidfile" ] || fail "$unit: removed a pid file whose lock is held: [$content]"
		signal_own TERM "$holder" "$scratch/other/sleep"
		wait "$holder" 2>/dev/null
	done

	# A kelvo killed outright, whose id then went to another kelvo: a start
	# by hand is refused, the service's start brings kelvo back, and the
	# file of the running one stays.
	rm -f "$pidfile"
	start_monitor
	signal_own KILL "$monitor" "$bin/kelvo"
	wait "$monitor" 2>/dev/null
	printf '%s\n' "$kelvo_pid" >"$pidfile"
	if HOME=$home PATH=$bin:$PATH "$bin/kelvo" -config "$scratch/kelvo.conf" -nd >"$scratch/out" 2>&1; then
		fail "$unit: a start by hand ran beside a pid file left behind"
	fi
	grep -q '^Refusing to start' "$scratch/out" || fail "start by hand: $(cat "$scratch/out")"
	prestart || fail "$unit: fails after a kill"
	start_monitor
	prestart || fail "$unit: fails while kelvo runs"
	[ "$(cat "$pidfile")" = "$monitor" ] || fail "$unit: the running kelvo lost its pid file"
	signal_own TERM "$monitor" "$bin/kelvo"
	wait "$monitor"
	[ ! -e "$pidfile" ] || fail "the pid file is left after kelvo ended"
done
runs_program "$other_pid" "$scratch/other/sleep" || fail "the other program was touched"
runs_program "$kelvo_pid" "$scratch/kelvo" || fail "the program called kelvo was touched"
echo "ok"
