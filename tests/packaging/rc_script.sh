#!/bin/sh
# The FreeBSD rc.d script, run against a small stand-in for rc.subr in a
# private mount namespace: it starts kelvo as kelvo_user with that user's
# home directory, refuses a second start, stops kelvo with -quit, and before
# a start removes a pid file only when it names no running kelvo.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"

if [ "${1:-}" != inside ]; then
	chmod 755 "$scratch"
	isolated sh "$0" inside
	exit
fi

uid=4242
home=$scratch/home
pidfile=$home/.kelvo/kelvo.pid
bin=$scratch/bin
rc=$scratch/rc.kelvo

# An account of its own, known only inside this namespace.
echo "kelvotest:x:$uid:$uid:kelvo test:$home:/usr/sbin/nologin" >>/etc/passwd
echo "kelvotest:x:$uid:" >>/etc/group
[ ! -e /etc/shadow ] || echo "kelvotest:*:19000:0:99999:7:::" >>/etc/shadow
mkdir -p "$home" "$bin"
chown "$uid:$uid" "$home"

# The program under test, and a ping that always gets its reply.
cp "$KELVO_BINARY" "$bin/kelvo"
printf '#!/bin/sh\nexit 0\n' >"$bin/ping"
chmod 755 "$bin" "$bin/ping"
PATH=$bin:$PATH
export PATH

cat >/etc/rc.subr <<'SUBR'
load_rc_config() { . /etc/rc.conf; }
checkyesno() { eval "case \$$1 in [Yy][Ee][Ss]) return 0 ;; esac"; return 1; }
warn() { echo "$0: WARNING: $*" >&2; }
# Gives up after five seconds, so that a kelvo that does not stop fails the
# check instead of hanging it. It looks in /proc rather than sending signal
# 0, so that the stand-in signals no id at all.
wait_for_pids() {
	for _p; do
		_i=0
		while [ -e "/proc/$_p/exe" ] && [ "$_i" -lt 50 ]; do
			sleep 0.1
			_i=$((_i + 1))
		done
	done
}
run_rc_command() {
	checkyesno "$rcvar" || return 0
	eval "_cmd=\$${1}_cmd _precmd=\$${1}_precmd"
	if [ -n "$_precmd" ]; then $_precmd || return 1; fi
	$_cmd
}
SUBR
cat >/etc/rc.conf <<CONF
kelvo_enable=YES
kelvo_user=kelvotest
kelvo_flags="-ip 127.0.0.1"
CONF

sed "s|^command=.*|command=\"$bin/kelvo\"|" "$KELVO_SOURCE_DIR/dist/rc.d/kelvo" >"$rc"
grep -q "^command=\"$bin/kelvo\"" "$rc" || fail "no command= line in the rc.d script"

running_kelvo() {
	[ -s "$pidfile" ] || return 1
	pid=$(tail -n 1 "$pidfile")
	[ "$(ps -o comm= -p "$pid")" = kelvo ]
}

# Whatever a failed check leaves running is ended with it.
other=
trap 'if running_kelvo; then signal_own TERM "$pid" "$bin/kelvo"; fi
	if runs_program "$other" "$other_bin/sleep"; then signal_own TERM "$other" "$other_bin/sleep"; fi' EXIT

stop_kelvo() {
	sh "$rc" stop >"$scratch/out" 2>&1 || fail "stop: $(cat "$scratch/out")"
	! runs_program "$pid" "$bin/kelvo" || fail "kelvo still runs after stop"
	[ ! -e "$pidfile" ] || fail "the pid file is left after stop"
}

sh "$rc" start >"$scratch/out" 2>&1 || fail "start: $(cat "$scratch/out")"
wait_for_file "$pidfile" || fail "no pid file in the user's home after start: $(cat "$scratch/out")"
running_kelvo || fail "the pid file names no running kelvo"
[ "$(ps -o uid= -p "$pid" | tr -d ' ')" = "$uid" ] || fail "kelvo does not run as kelvo_user"
first=$pid

if sh "$rc" start >"$scratch/out" 2>&1; then fail "a second start succeeded"; fi
grep -q 'already running' "$scratch/out" || fail "second start: $(cat "$scratch/out")"
running_kelvo || fail "a second start stopped the running kelvo"
[ "$pid" = "$first" ] || fail "a second start replaced the running kelvo"
stop_kelvo

# A pid file from before a reboot whose id now belongs to another program,
# run from a copy of its own so that only this check's process runs it.
other_bin=$scratch/other
mkdir "$other_bin"
cp "$(command -v sleep)" "$other_bin/sleep"
"$other_bin/sleep" 60 &
other=$!
echo "$other" >"$pidfile"
sh "$rc" start >"$scratch/out" 2>&1 || fail "start over a stale pid file: $(cat "$scratch/out")"
i=0
until running_kelvo; do
	i=$((i + 1))
	[ "$i" -le 50 ] || fail "no kelvo after a start over a stale pid file"
	sleep 0.1
done
runs_program "$other" "$other_bin/sleep" || fail "the program the stale pid file named was touched"
stop_kelvo
echo "ok"
