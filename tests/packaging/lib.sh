# shellcheck shell=sh
# Helpers shared by the packaging checks; sourced, never run on its own.

# CTest names the source tree, the build tree and the program; run by hand,
# a check finds them from its own place.
: "${KELVO_SOURCE_DIR:=$(cd "$(dirname "$0")/../.." && pwd)}"
: "${KELVO_BUILD_DIR:=$KELVO_SOURCE_DIR/build}"
: "${KELVO_BINARY:=$KELVO_BUILD_DIR/kelvo}"
: "${CMAKE_COMMAND:=cmake}"
export KELVO_SOURCE_DIR KELVO_BUILD_DIR KELVO_BINARY CMAKE_COMMAND

fail() {
	echo "FAIL: $*" >&2
	exit 1
}

# The output the check started with, which the reason for a skip must reach
# even from a command whose output goes to a file.
exec 3>&1

# A check that cannot run on this machine says why and is skipped (CTest
# knows the status 77); in CI it must run, so there it fails instead.
skip() {
	[ "${CI:-}" = true ] && fail "cannot run in CI: $*" 2>&3
	echo "SKIP: $*" >&3
	exit 77
}

need() {
	command -v "$1" >/dev/null 2>&1 || fail "$1 is missing; run scripts/ensure-deps"
}

# One scratch directory per check, removed at its end. A check that runs
# part of itself again in a namespace hands its directory down.
if [ -z "${KELVO_SCRATCH:-}" ]; then
	KELVO_SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-packaging.XXXXXX") || exit 1
	export KELVO_SCRATCH
	trap 'rm -rf "$KELVO_SCRATCH"' EXIT
fi
scratch=$KELVO_SCRATCH

# Runs a command in a private mount namespace where /etc is a writable
# overlay of the real one and neither system configuration file of kelvo
# exists, so that nothing the host has there counts and nothing the command
# changes there stays. Status 77 when that cannot be set up.
isolated() {
	if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null 2>&1; then
		skip "needs root and unshare for a private mount namespace"
	fi
	mkdir -p "$scratch/etc-upper" "$scratch/etc-work"
	# shellcheck disable=SC2016 # the inner shell expands these
	unshare -m sh -c '
		root=$1
		shift
		mount --make-rprivate / &&
		    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$root/etc-upper,workdir=$root/etc-work" /etc &&
		    { [ ! -d /usr/local/etc ] || mount -t tmpfs tmpfs /usr/local/etc; } || exit 77
		rm -f /etc/kelvo.conf
		exec "$@"' isolated "$scratch" "$@"
	status=$?
	[ "$status" = 77 ] && skip "a private mount namespace with an overlay on /etc is not permitted"
	return "$status"
}

# True when PID is a positive number naming a live process that runs the
# program at the path EXE. It reads /proc and sends nothing, so it also
# serves where a check only asks whether a process is still there.
runs_program() {
	case $1 in '' | *[!0-9]* | 0*) return 1 ;; esac
	[ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$(readlink -f "$2")" ]
}

# Every signal a check sends goes through here: SIGNAL reaches PID only when
# that is a live process of this check running EXE (a copy the check made,
# so that no other process runs it). Anything else, an empty id, 0 or a
# negative one above all, fails the check and sends nothing.
signal_own() {
	runs_program "$2" "$3" || fail "refused to send $1 to [$2]: not a live process running $3"
	kill -s "$1" "$2"
}

# Waits up to five seconds for a file to appear.
wait_for_file() {
	i=0
	while [ ! -s "$1" ]; do
		i=$((i + 1))
		[ "$i" -le 50 ] || return 1
		sleep 0.1
	done
}

# The files an install puts under its prefix on this system.
case $(uname -s) in
FreeBSD) installed_files="bin/kelvo etc/kelvo.conf.sample etc/rc.d/kelvo man/man1/kelvo.1 \
share/kelvo/kelvo-rules.yml share/kelvo/prometheus.yml" ;;
*) installed_files="bin/kelvo etc/kelvo.conf.sample lib/systemd/system/kelvo@.service \
lib/systemd/user/kelvo.service share/kelvo/kelvo-rules.yml share/kelvo/prometheus.yml \
share/man/man1/kelvo.1" ;;
esac

# Checks the tree that an install for the prefix $2 put into $1 (the same
# directory unless it was staged with DESTDIR), for a program built to read
# $3/kelvo.conf: exactly the files above and those named after the three,
# the sample in $3 (under the same staging directory) when that is not
# PREFIX/etc, copies of the sources with the modes they need, a program
# that runs and names its configuration file, and a manual page, a sample
# and service files that name the program and its configuration file where
# they are.
check_install() {
	top=$1
	prefix=$2
	sysconfdir=$3
	shift 3
	root=${top%"$prefix"}
	sample=$root$sysconfdir/kelvo.conf.sample
	here=$installed_files
	if [ "$sysconfdir" != "$prefix/etc" ]; then
		# shellcheck disable=SC2086 # one word per file
		here=$(printf '%s\n' $installed_files | grep -vx etc/kelvo.conf.sample)
		[ -f "$sample" ] || fail "no sample at $sysconfdir"
	fi
	files=$(cd "$top" && find . -type f | sort | tr '\n' ' ')
	# shellcheck disable=SC2086 # one word per file
	expected=$(printf './%s\n' $here "$@" | sort | tr '\n' ' ')
	[ "$files" = "$expected" ] || fail "prefix $prefix: installed [$files], expected [$expected]"

	[ -x "$top/bin/kelvo" ] || fail "bin/kelvo is not executable"
	[ "$("$top/bin/kelvo" -v)" = "$("$KELVO_BINARY" -v)" ] || fail "the installed kelvo does not run"
	"$top/bin/kelvo" -h | grep -qF "(default $sysconfdir/kelvo.conf)" ||
		fail "the installed kelvo does not name $sysconfdir/kelvo.conf"
	program=$prefix/bin/kelvo
	for file in $installed_files; do
		path=$top/$file
		case $file in
		bin/*) continue ;;
		*/kelvo.1) source=src/kelvo.1 mode=-rw-r--r-- ;;
		etc/rc.d/*) source=dist/rc.d/${file##*/} mode=-r-xr-xr-x ;;
		*/systemd/*) source=dist/systemd/${file##*/} mode=-rw-r--r-- ;;
		*.yml) source=dist/prometheus/${file##*/} mode=-rw-r--r-- ;;
		*) source=dist/${file##*/} mode=-rw-r--r-- path=$sample ;;
		esac
		sed -e "s|/usr/local/bin/kelvo|$program|g" \
			-e "s|/usr/local/etc/kelvo.conf|$sysconfdir/kelvo.conf|g" "$KELVO_SOURCE_DIR/$source" >"$scratch/want"
		cmp -s "$path" "$scratch/want" || fail "$file is not $source for the prefix $prefix"
		case $file in
		*/rc.d/* | */systemd/*)
			grep -q -e "^command=\"$program\"$" -e "^ExecStart=$program " "$path" ||
				fail "$file does not start $program"
			;;
		esac
		case $(ls -l "$path") in
		"$mode"*) ;;
		*) fail "$file is not of mode $mode" ;;
		esac
	done
}
