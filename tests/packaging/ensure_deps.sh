#!/bin/sh
# scripts/ensure-deps asks only for the build set with `build`, knows the
# package names of Debian and FreeBSD, asks no package manager anything when
# all is there, installs as root through the system's package manager, and
# otherwise names what to install. Package managers, the system name and the
# user id are stand-ins here; nothing is installed.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"

script=$KELVO_SOURCE_DIR/scripts/ensure-deps
fake=$scratch/fake
tools=$scratch/tools
calls=$scratch/calls
mkdir -p "$fake" "$tools"

# Every command of the real PATH, the first of each name, so that one can
# be taken away.
saved_ifs=$IFS
IFS=:
for dir in $PATH; do
	[ -d "$dir" ] && ln -s "$dir"/* "$tools/" 2>/dev/null
done
IFS=$saved_ifs

# The stand-ins record how they were called. pkg knows no package, the way
# `pkg info -e` says so.
for manager in apt-get pkg; do
	cat >"$fake/$manager" <<FAKE
#!/bin/sh
case "\$*" in
'info -e '*) exit 1 ;;
esac
echo "$manager \$*" >>"$calls"
FAKE
done
# FreeBSD's own names of programs this machine need not have.
for program in node_exporter chrome gmake; do
	printf '#!/bin/sh\nexit 0\n' >"$fake/$program"
done
chmod 755 "$fake"/*

# Runs ensure-deps on the system $1 as the user id $2 with the command $3
# taken away; the rest of the arguments go to ensure-deps.
run() {
	printf '#!/bin/sh\necho %s\n' "$1" >"$fake/uname"
	printf '#!/bin/sh\necho %s\n' "$2" >"$fake/id"
	chmod 755 "$fake/uname" "$fake/id"
	hidden=$3
	shift 3
	if [ -n "$hidden" ]; then mv "$tools/$hidden" "$scratch/hidden"; fi
	rm -f "$calls"
	PATH=$fake:$tools "$script" "$@" >"$scratch/out" 2>&1
	status=$?
	if [ -n "$hidden" ]; then mv "$scratch/hidden" "$tools/$hidden"; fi
	touch "$calls"
	return "$status"
}

# This machine runs the suite, so it has all of the Debian set.
for set in build test; do
	run Linux 0 "" "$set" || fail "ensure-deps $set on this machine: $(cat "$scratch/out")"
	[ ! -s "$scratch/out" ] || fail "ensure-deps $set said something: $(cat "$scratch/out")"
	[ ! -s "$calls" ] || fail "ensure-deps $set called: $(cat "$calls")"
done

# "says" is a message on the output, "runs" a call of the package manager;
# a case with neither must stay silent and call nothing.
# system  uid  taken away  set  status  says|runs  what
while IFS='|' read -r system uid hidden set want_status kind want; do
	run "$system" "$uid" "$hidden" "$set"
	status=$?
	case=" on $system as uid $uid without $hidden, $set"
	[ "$status" = "$want_status" ] || fail "status $status$case: $(cat "$scratch/out")"
	case $kind in
	says) grep -qF "$want" "$scratch/out" || fail "said [$(cat "$scratch/out")]$case, not [$want]" ;;
	runs) grep -qxF "$want" "$calls" || fail "ran [$(cat "$calls")]$case, not [$want]" ;;
	*) [ ! -s "$scratch/out" ] || fail "said [$(cat "$scratch/out")]$case" ;;
	esac
	[ "$kind" = runs ] || [ ! -s "$calls" ] || fail "ran [$(cat "$calls")]$case"
done <<'CASES'
Linux|1000|bmake|build|0|-|
Linux|1000|bmake|test|1|says|please install these packages: apt-get install bmake
Linux|1000|cmake|build|1|says|please install these packages: apt-get install cmake
Linux|1000|promtool|test|1|says|apt-get install prometheus
FreeBSD|1000|shellcheck|build|0|-|
FreeBSD|1000|shellcheck|test|1|says|please install these packages: pkg install googletest hs-ShellCheck
FreeBSD|0|shellcheck|test|0|runs|pkg install -y googletest hs-ShellCheck
FreeBSD|0|cmake|build|0|runs|pkg install -y cmake
CASES

# As root on Debian it installs through apt-get. Where the machine has no
# policy against starting services, the script puts one in place for the
# install; that is not done here.
if [ -e /usr/sbin/policy-rc.d ]; then
	run Linux 0 bmake test || fail "install as root on Debian: $(cat "$scratch/out")"
	printf 'apt-get update -qq\napt-get install -y -qq bmake\n' | cmp -s - "$calls" ||
		fail "install as root on Debian ran [$(cat "$calls")]"
fi

if run Linux 1000 "" everything; then fail "ensure-deps took an unknown set"; fi
grep -q usage "$scratch/out" || fail "no usage text for an unknown set: $(cat "$scratch/out")"
echo "ok"
