#!/bin/sh
# Before a start the user unit and the system-wide template unit remove a
# pid file left behind unless it names a kelvo that still runs.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"

home=$scratch/home
pidfile=$home/.kelvo/kelvo.pid
mkdir -p "$home/.kelvo"

# A process whose command name is kelvo, and one of another program, each
# run from a copy of its own so that only this check's processes run them.
mkdir "$scratch/other"
cp "$(command -v sleep)" "$scratch/kelvo"
cp "$(command -v sleep)" "$scratch/other/sleep"
"$scratch/kelvo" 60 &
kelvo_pid=$!
"$scratch/other/sleep" 60 &
other_pid=$!
trap 'if runs_program "$kelvo_pid" "$scratch/kelvo"; then signal_own TERM "$kelvo_pid" "$scratch/kelvo"; fi
if runs_program "$other_pid" "$scratch/other/sleep"; then
	signal_own TERM "$other_pid" "$scratch/other/sleep"
fi
rm -rf "$KELVO_SCRATCH"' EXIT
# A process that has ended leaves its id unused.
sh -c 'exit 0' &
dead_pid=$!
wait "$dead_pid"

# The manager hands the shell HOME, that of the unit's user; $$ is a $.
prestart() { HOME=$home sh "$scratch/prestart"; }
for unit in kelvo.service kelvo@.service; do
	sed -n "s/^ExecStartPre=\/bin\/sh -c '\(.*\)'$/\1/p" "$KELVO_SOURCE_DIR/dist/systemd/$unit" |
		sed 's/\$\$/$/g' >"$scratch/prestart"
	[ -s "$scratch/prestart" ] || fail "$unit: no ExecStartPre shell code"

	rm -f "$pidfile"
	prestart || fail "$unit: fails without a pid file"

	for content in "$other_pid" "$dead_pid" "" "abc" "0" "$kelvo_pid
$other_pid"; do
		printf '%s\n' "$content" >"$pidfile"
		prestart || fail "$unit: fails on the pid file [$content]"
		[ ! -e "$pidfile" ] || fail "$unit: kept a pid file that names no running kelvo: [$content]"
	done

	for content in "$kelvo_pid" "$other_pid
$kelvo_pid"; do
		printf '%s\n' "$content" >"$pidfile"
		prestart || fail "$unit: fails on the pid file [$content]"
		[ -e "$pidfile" ] || fail "$unit: removed the pid file of a running kelvo: [$content]"
	done
done
runs_program "$other_pid" "$scratch/other/sleep" || fail "the other program was touched"
echo "ok"
