#!/bin/sh
# scripts/check-freebsd excuses a file only when its one error is a system
# header that the sysroot lacks, and fails on everything else. The
# sysroot's freebsd-check is stood in for by a script that prints what a
# case gives and ends with its status.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"

sysroot=$scratch/sysroot
mkdir -p "$sysroot/usr/include/net"
: >"$sysroot/usr/include/net/present.h"
cat >"$sysroot/freebsd-check" <<'EOF'
#!/bin/sh
cat "$(dirname "$0")/output"
exit "$(cat "$(dirname "$0")/status")"
EOF
chmod +x "$sysroot/freebsd-check"

ok='ok    src/base/text.cc'
summary='freebsd-check: 2 sources, 1 compile, 1 fail'
# missing FILE HEADER INCLUDE: the log freebsd-check shows for a header not
# found, with the line that asked for it.
missing() {
	printf 'FAIL  %s\n      %s:1:10: fatal error: '\''%s'\'' file not found\n      %s\n               ^~~~\n      1 error generated.\n' \
		"$1" "$1" "$2" "$3"
}

# case NAME STATUS EXPECTED-EXIT EXPECTED-LINE OUTPUT
run_case() {
	printf '%s\n' "$5" >"$sysroot/output"
	echo "$2" >"$sysroot/status"
	(cd "$KELVO_SOURCE_DIR" && sh scripts/check-freebsd "$sysroot" 2) >"$scratch/out" 2>&1
	status=$?
	[ "$status" = "$3" ] || fail "$1: ended with $status, not $3: $(cat "$scratch/out")"
	grep -qxF -- "$4" "$scratch/out" || fail "$1: no line [$4] in: $(cat "$scratch/out")"
}

run_case "every file compiles" 0 0 \
	"FreeBSD compile: ok, 1 sources: 1 compile, 0 not checked, 0 failed" \
	"$ok
freebsd-check: 1 sources, 1 compile, 0 fail"
run_case "a system header the sysroot lacks" 1 0 \
	"  not checked: src/platform/route.cc: the sysroot lacks net/route.h" \
	"$ok
$(missing src/platform/route.cc net/route.h '#include <net/route.h>')
$summary"
run_case "a header the sysroot has, not found" 1 1 "  FAILED: src/platform/route.cc" \
	"$ok
$(missing src/platform/route.cc net/present.h '#include <net/present.h>')
$summary"
run_case "a header of the project, not found" 1 1 "  FAILED: src/platform/route.cc" \
	"$ok
$(missing src/platform/route.cc net/route.h '#include "net/route.h"')
$summary"
run_case "an error before the missing header" 1 1 "  FAILED: src/platform/route.cc" \
	"$ok
FAIL  src/platform/route.cc
      src/platform/route.cc:1:9: error: use of undeclared identifier 'y'
$(missing src/platform/route.cc net/route.h '#include <net/route.h>' | sed 1d)
$summary"
run_case "an error beside the missing header" 1 1 "  FAILED: src/platform/route.cc" \
	"$ok
$(missing src/platform/route.cc net/route.h '#include <net/route.h>' | sed '$d')
      src/platform/route.cc:9:1: error: unknown type name 'rt_msghdr'
      2 errors generated.
$summary"
run_case "a warning made an error" 1 1 "  FAILED: src/base/text.cc" \
	"FAIL  src/base/text.cc
      src/base/text.cc:3:5: error: unused variable 'x' [-Werror,-Wunused-variable]
      1 error generated.
freebsd-check: 1 sources, 0 compile, 1 fail"
run_case "a set-up that freebsd-check refuses" 2 1 \
	"FreeBSD compile: FAILED, freebsd-check could not run (status 2)" \
	"freebsd-check: libc++ headers not found"
run_case "a failure that names no file" 1 1 \
	"  FAILED: freebsd-check ended with status 1 and named no file" \
	"freebsd-check: 1 sources, 0 compile, 1 fail"
echo "ok"
