#!/bin/sh
# The shipped and the test shell scripts pass shellcheck.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
need shellcheck

cd "$KELVO_SOURCE_DIR" || fail "no source tree"
status=0
# rc.d scripts have no shebang that says which shell: it is sh.
shellcheck -s sh dist/rc.d/kelvo || status=1

for script in scripts/*; do
	case $(head -n 1 "$script") in
	'#!'*sh*) shellcheck "$script" || status=1 ;;
	esac
done
# These are all sh, the sourced helpers included.
shellcheck -s sh -x tests/packaging/*.sh || status=1
shellcheck -x tests/fleet/*.sh || status=1

# The shell code the units run before a start.
for unit in dist/systemd/*.service; do
	sed -n "s/^ExecStartPre=\/bin\/sh -c '\(.*\)'$/\1/p" "$unit" | sed 's/\$\$/$/g' >"$scratch/prestart"
	[ -s "$scratch/prestart" ] || fail "no ExecStartPre shell code in $unit"
	shellcheck -s sh "$scratch/prestart" || status=1
done

[ "$status" = 0 ] || fail "shellcheck found problems"
echo "ok"
