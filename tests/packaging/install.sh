#!/bin/sh
# An install into a staging directory puts exactly the program, its manual
# page, the sample configuration and the service files under the prefix,
# and leaves an existing configuration file alone.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"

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
	check_install "$top" "$prefix" etc/kelvo.conf
	if [ "$(ls -l "$top/etc/kelvo.conf")" != "$before" ] || ! grep -qx 'ip=192.0.2.1' "$top/etc/kelvo.conf"; then
		fail "the existing kelvo.conf was touched"
	fi
done
echo "ok"
