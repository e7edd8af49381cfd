#!/bin/sh
# An install into a staging directory puts exactly the program, its manual
# page and the sample configuration under the prefix, and leaves an existing
# configuration file alone.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"

case $(uname -s) in
FreeBSD) mandir="man" ;;
*) mandir="share/man" ;;
esac

for prefix in /usr/local /opt/kelvo; do
	dest=$scratch/dest
	rm -rf "$dest"
	top=$dest$prefix
	mkdir -p "$top/etc"
	printf 'ip=192.0.2.1\n' >"$top/etc/kelvo.conf"
	touch -t 200001010000 "$top/etc/kelvo.conf"
	before=$(ls -l "$top/etc/kelvo.conf")

	DESTDIR=$dest "$CMAKE_COMMAND" --install "$KELVO_BUILD_DIR" --prefix "$prefix" >"$scratch/log" 2>&1 ||
		fail "install with prefix $prefix: $(cat "$scratch/log")"

	files=$(cd "$top" && find . -type f | sort | tr '\n' ' ')
	expected="./bin/kelvo ./etc/kelvo.conf ./etc/kelvo.conf.sample ./$mandir/man1/kelvo.1 "
	[ "$files" = "$expected" ] || fail "prefix $prefix: installed [$files], expected [$expected]"

	[ -x "$top/bin/kelvo" ] || fail "bin/kelvo is not executable"
	[ "$("$top/bin/kelvo" -v)" = "$("$KELVO_BINARY" -v)" ] || fail "the installed kelvo does not run"
	cmp -s "$top/$mandir/man1/kelvo.1" "$KELVO_SOURCE_DIR/src/kelvo.1" || fail "manual page differs"
	cmp -s "$top/etc/kelvo.conf.sample" "$KELVO_SOURCE_DIR/dist/kelvo.conf.sample" ||
		fail "sample configuration differs"
	for file in "$mandir/man1/kelvo.1" etc/kelvo.conf.sample; do
		case $(ls -l "$top/$file") in
		-rw-r--r--*) ;;
		*) fail "$file is not mode 644" ;;
		esac
	done
	if [ "$(ls -l "$top/etc/kelvo.conf")" != "$before" ] || ! grep -qx 'ip=192.0.2.1' "$top/etc/kelvo.conf"; then
		fail "the existing kelvo.conf was touched"
	fi
done
echo "ok"
