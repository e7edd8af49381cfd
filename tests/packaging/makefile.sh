#!/bin/sh
# The top-level Makefile works with the BSD make as well as with GNU make:
# a build with the BSD make for a prefix, then `make install` for it with
# each make, directly and staged with DESTDIR, gives the same tree with a
# stripped program that reads the configuration under the prefix, and a
# manual page, a sample and service files that name it where it was
# installed.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"

case $(uname -s) in
FreeBSD) bsdmake="make" ;;
*) bsdmake=bmake ;;
esac
need "$bsdmake"
need readelf
gnumake=
for candidate in gmake make; do
	if "$candidate" --version 2>/dev/null | grep -q '^GNU Make'; then
		gnumake=$candidate
		break
	fi
done
[ -n "$gnumake" ] || fail "GNU make is missing; run scripts/ensure-deps"

makefile=$KELVO_SOURCE_DIR/Makefile
# The BSD make expands what it does not know, such as a GNU function, to
# nothing without a word, so these are looked for in the text.
# shellcheck disable=SC2016 # a make variable, not a shell one
gnuisms=$(grep -n -e '\$(\(shell\|or\|and\|if\|wildcard\|patsubst\|subst\|filter\|filter-out\|foreach\|call\|eval\|origin\|notdir\|dir\|basename\|addprefix\|addsuffix\|abspath\|realpath\|word\|words\|firstword\|lastword\|sort\|strip\|info\|warning\|error\)[ ,)]' \
	-e '^\(ifeq\|ifneq\|ifdef\|ifndef\|else\|endif\|define\|endef\|override\|export\|unexport\|-include\|sinclude\|vpath\)\( \|$\)' \
	-e '--no-print-directory' "$makefile" | grep -v -e '^[0-9]*:#' -e 'GNUMAKEFLAGS=')
[ -z "$gnuisms" ] || fail "GNU-only make syntax in the Makefile: $gnuisms"

# The make of a surrounding `make check` hands its flags down, which the
# other make would read as its own.
unset MAKEFLAGS MFLAGS MAKELEVEL GNUMAKEFLAGS
build=$scratch/build
# One prefix, not the default one, for the build and every install: the
# program reads the configuration under the prefix it was built for, and a
# build for another prefix compiles it all again.
prefix=$scratch/prefix
flags="BUILD=$build JOBS=6 PREFIX=$prefix"

# shellcheck disable=SC2086 # one word per setting
"$bsdmake" -C "$KELVO_SOURCE_DIR" $flags >"$scratch/log" 2>&1 ||
	fail "$bsdmake: $(tail -n 20 "$scratch/log")"
readelf -S "$build/kelvo" | grep -q '\.symtab' || fail "the build has no symbol table to strip"
# make builds the program alone: no test program, and GoogleTest not even
# looked for.
! grep -qi gtest "$build/CMakeCache.txt" || fail "make looked for GoogleTest"
[ -z "$(find "$build" -name 'kelvo_*tests' -o -name '*_replay')" ] || fail "make built test programs"

for make in "$bsdmake" "$gnumake"; do
	rm -rf "$prefix"
	# shellcheck disable=SC2086
	"$make" -C "$KELVO_SOURCE_DIR" $flags install >"$scratch/log" 2>&1 ||
		fail "$make install: $(tail -n 20 "$scratch/log")"
	check_install "$prefix" "$prefix" "$prefix/etc"
	! readelf -S "$prefix/bin/kelvo" | grep -q '\.symtab' || fail "$make install did not strip kelvo"
	! grep -q 'Building' "$scratch/log" || fail "$make install built the program again"

	# shellcheck disable=SC2086
	"$make" -C "$KELVO_SOURCE_DIR" $flags install DESTDIR="$scratch/stage-$make" \
		>"$scratch/log" 2>&1 || fail "$make install with DESTDIR: $(tail -n 20 "$scratch/log")"
	check_install "$scratch/stage-$make$prefix" "$prefix" "$prefix/etc"
done

# The installed units, where the program they start exists, as the system
# manager reads them; a template unit is read through one of its instances.
if [ "$(uname -s)" = Linux ]; then
	need systemd-analyze
	systemd-analyze verify --man=no "$prefix/lib/systemd/system/kelvo@root.service" >"$scratch/log" 2>&1 ||
		fail "kelvo@.service: $(cat "$scratch/log")"
	[ ! -s "$scratch/log" ] || fail "kelvo@.service: $(cat "$scratch/log")"
	mkdir -m 700 "$scratch/runtime"
	XDG_RUNTIME_DIR=$scratch/runtime systemd-analyze --user verify --man=no \
		"$prefix/lib/systemd/user/kelvo.service" >"$scratch/log" 2>&1 ||
		fail "kelvo.service: $(cat "$scratch/log")"
	[ ! -s "$scratch/log" ] || fail "kelvo.service: $(cat "$scratch/log")"
fi
echo "ok"
