#!/bin/sh
# The FreeBSD rc.d script, run against a stand-in for rc.subr in a private
# mount namespace. The stand-in does what the real one does with the
# variables the script sets (pid file check, required files, start as
# ${name}_user with ${name}_env in ${name}_chdir, command_args after the
# flags, default status). The script starts kelvo as kelvo_user with that
# user's home directory, always in the background, refuses a second start,
# needs a configuration file only without flags, stops kelvo within a
# bounded time or fails saying so, and before a start removes a pid file
# only when nobody holds its lock: after a kelvo was killed outright (as by
# a power cut) it starts kelvo again, also when the id in the file has
# since gone to another kelvo.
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
# FreeBSD's lockf, as the script uses it, on util-linux flock.
need flock
cat >"$bin/lockf" <<'LOCKF'
#!/bin/sh
while getopts kst: option; do
	case $option in
	k | s) ;;
	t) [ "$OPTARG" = 0 ] || exit 64 ;;
	*) exit 64 ;;
	esac
done
shift $((OPTIND - 1))
file=$1
shift
exec flock -n -E 75 "$file" "$@"
LOCKF
chmod 755 "$bin/lockf"
# su -m starts the shell of the caller; root's on FreeBSD is a real shell.
SHELL=/bin/sh
export PATH SHELL

cat >/etc/rc.subr <<'SUBR'
load_rc_config() { . /etc/rc.conf; }
checkyesno() { eval "case \$$1 in [Yy][Ee][Ss]) return 0 ;; esac"; return 1; }
warn() { echo "$0: WARNING: $*" >&2; }
# The first word of the pid file, when that process runs the command.
check_pidfile() {
	[ -f "$1" ] || return 0
	read -r _pid _junk <"$1"
	[ -n "$_pid" ] || return 0
	_argv0=$(ps -o args= -p "$_pid" 2>/dev/null)
	case ${_argv0%% *} in
	"$2" | "${2##*/}") echo "$_pid" ;;
	esac
}
check_required_before() {
	[ "$rc_arg" = start ] || return 0
	for _f in $required_dirs; do
		[ -d "$_f/." ] || { warn "$_f is not a directory."; return 1; }
	done
	for _f in $required_files; do
		[ -r "$_f" ] || { warn "$_f is not readable."; return 1; }
	done
}
run_rc_precmd() {
	check_required_before || return 1
	[ -z "$_precmd" ] || $_precmd || { warn "failed precmd routine for $name"; return 1; }
}
run_rc_command() {
	rc_arg=$1
	checkyesno "$rcvar" || return 0
	eval "rc_flags=\$${name}_flags _user=\$${name}_user _env=\$${name}_env _chdir=\$${name}_chdir"
	eval "_cmd=\$${rc_arg}_cmd _precmd=\$${rc_arg}_precmd"
	rc_pid=
	[ -z "$pidfile" ] || rc_pid=$(check_pidfile "$pidfile" "$command")
	if [ -n "$_cmd" ]; then
		run_rc_precmd || return 1
		eval "$_cmd"
		return
	fi
	case $rc_arg in
	start)
		if [ -n "$rc_pid" ]; then
			echo "$name already running? (pid=$rc_pid)." >&2
			return 1
		fi
		run_rc_precmd || return 1
		echo "Starting $name."
		_doit="${_env:+env $_env }$command $rc_flags $command_args"
		[ -z "$_user" ] || _doit="su -m $_user -c 'sh -c \"$_doit\"'"
		eval "${_chdir:+cd $_chdir && }$_doit"
		;;
	status)
		if [ -n "$rc_pid" ]; then
			echo "$name is running as pid $rc_pid."
		else
			echo "$name is not running."
			return 1
		fi
		;;
	*) return 1 ;;
	esac
}
SUBR
# The stop timeout leaves room for the reaper of orphans, which is not
# always as quick as init (kill -0 finds a zombie).
rc_conf() {
	cat >/etc/rc.conf <<-CONF
		kelvo_enable=YES
		kelvo_user=kelvotest
		kelvo_stop_timeout=5
		$1
	CONF
}
rc_conf 'kelvo_flags="-ip 127.0.0.1"'

sed "s|^command=.*|command=\"$bin/kelvo\"|" "$KELVO_SOURCE_DIR/dist/rc.d/kelvo" >"$rc"
grep -q "^command=\"$bin/kelvo\"" "$rc" || fail "no command= line in the rc.d script"

running_kelvo() {
	[ -s "$pidfile" ] || return 1
	pid=$(tail -n 1 "$pidfile")
	[ "$(ps -o comm= -p "$pid")" = kelvo ]
}

# Whatever a failed check leaves running is ended with it.
other=
another=
trap '
	if running_kelvo; then
		signal_own CONT "$pid" "$bin/kelvo"
		signal_own TERM "$pid" "$bin/kelvo"
	fi
	if runs_program "$another" "$bin/kelvo"; then signal_own TERM "$another" "$bin/kelvo"; fi
	if runs_program "$other" "$other_bin/sleep"; then signal_own TERM "$other" "$other_bin/sleep"; fi' EXIT

# A start that would wait for a foreground kelvo fails instead of hanging.
start_kelvo() {
	timeout 20 sh "$rc" start >"$scratch/out" 2>&1 || fail "start: $(cat "$scratch/out")"
	i=0
	until running_kelvo; do
		i=$((i + 1))
		[ "$i" -le 50 ] || fail "no kelvo running after start: $(cat "$scratch/out")"
		sleep 0.1
	done
}

# Waits up to five seconds for the kelvo with id $1 to end; $2 says after
# what.
await_end() {
	i=0
	while runs_program "$1" "$bin/kelvo"; do
		i=$((i + 1))
		[ "$i" -le 50 ] || fail "kelvo did not end $2"
		sleep 0.1
	done
}

stop_kelvo() {
	sh "$rc" stop >"$scratch/out" 2>&1 || fail "stop: $(cat "$scratch/out")"
	! runs_program "$pid" "$bin/kelvo" || fail "kelvo still runs after stop"
	[ ! -e "$pidfile" ] || fail "the pid file is left after stop"
}

start_kelvo
[ "$(ps -o uid= -p "$pid" | tr -d ' ')" = "$uid" ] || fail "kelvo does not run as kelvo_user"
first=$pid
sh "$rc" status >"$scratch/out" 2>&1 || fail "status of a running kelvo: $(cat "$scratch/out")"
grep -qx "kelvo is running as pid $pid." "$scratch/out" || fail "status: $(cat "$scratch/out")"

if sh "$rc" start >"$scratch/out" 2>&1; then fail "a second start succeeded"; fi
grep -q 'already running' "$scratch/out" || fail "second start: $(cat "$scratch/out")"
running_kelvo || fail "a second start stopped the running kelvo"
[ "$pid" = "$first" ] || fail "a second start replaced the running kelvo"
stop_kelvo
if sh "$rc" status >"$scratch/out" 2>&1; then fail "status succeeded without a kelvo"; fi
if sh "$rc" stop >"$scratch/out" 2>&1; then fail "stop succeeded without a kelvo"; fi
grep -q 'not running' "$scratch/out" || fail "stop without a kelvo: $(cat "$scratch/out")"

# A pid file from before a reboot whose id now belongs to another program.
# The sleep runs from a copy of its own, so that only this check's process
# runs it.
other_bin=$scratch/other
mkdir -p "$other_bin"
cp "$(command -v sleep)" "$other_bin/sleep"
"$other_bin/sleep" 60 &
other=$!
echo "$other" >"$pidfile"
start_kelvo
runs_program "$other" "$other_bin/sleep" || fail "the program the stale pid file named was touched"
stop_kelvo

# A kelvo killed outright, as by a power cut, leaves its pid file; start
# brings kelvo back. After a reboot the id in the file may belong to
# another kelvo, started first (another user's): start brings this one
# back all the same, and leaves the other alone.
start_kelvo
signal_own KILL "$pid" "$bin/kelvo"
await_end "$pid" "after SIGKILL"
[ -e "$pidfile" ] || fail "SIGKILL left no pid file"
start_kelvo
killed=$pid
signal_own KILL "$pid" "$bin/kelvo"
mkdir -p "$scratch/another"
HOME=$scratch/another "$bin/kelvo" -ip 127.0.0.1 -nd -s >/dev/null 2>&1 &
another=$!
i=0
until [ "$(cat "$scratch/another/.kelvo/kelvo.pid" 2>/dev/null)" = "$another" ]; do
	i=$((i + 1))
	[ "$i" -le 50 ] || fail "the other kelvo did not start"
	sleep 0.1
done
await_end "$killed" "after SIGKILL"
echo "$another" >"$pidfile"
start_kelvo
[ "$pid" != "$another" ] || fail "start took the other kelvo for this one"
runs_program "$another" "$bin/kelvo" || fail "the other kelvo was touched"
stop_kelvo
signal_own TERM "$another" "$bin/kelvo"
wait "$another"

# The flags cannot keep kelvo in the foreground, which would hang the boot.
rc_conf 'kelvo_flags="-ip 127.0.0.1 -nd"'
start_kelvo
stop_kelvo

# Without flags the targets come from a configuration file, which must be
# there; kelvo falls back on /etc/kelvo.conf.
rc_conf ''
if sh "$rc" start >"$scratch/out" 2>&1; then fail "a start without flags and configuration succeeded"; fi
grep -q '/usr/local/etc/kelvo.conf is not readable' "$scratch/out" ||
	fail "start without flags and configuration: $(cat "$scratch/out")"
[ ! -e "$pidfile" ] || fail "a refused start left a pid file"
echo 'ip=127.0.0.1' >/etc/kelvo.conf
start_kelvo
stop_kelvo
rm /etc/kelvo.conf
rc_conf 'kelvo_flags="-ip 127.0.0.1"
kelvo_stop_timeout=1'

# A kelvo that does not end (stopped by SIGSTOP, it cannot act on the
# SIGTERM) makes stop fail after kelvo_stop_timeout, not wait forever.
start_kelvo
signal_own STOP "$pid" "$bin/kelvo"
started=$(date +%s)
if timeout 10 sh "$rc" stop >"$scratch/out" 2>&1; then fail "stop succeeded while kelvo still ran"; fi
took=$(($(date +%s) - started))
grep -q "did not stop within 1 seconds" "$scratch/out" || fail "stop of a stuck kelvo: $(cat "$scratch/out")"
[ "$took" -le 3 ] || fail "stop gave up only after $took s"
runs_program "$pid" "$bin/kelvo" || fail "kelvo ended although it was stopped"
signal_own CONT "$pid" "$bin/kelvo"
await_end "$pid" "after it was continued"
echo "ok"
