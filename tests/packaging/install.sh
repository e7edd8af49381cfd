#!/bin/sh
# An install into a staging directory puts exactly the program, its manual
# page, the sample configuration and the service files under the prefix,
# and leaves an existing configuration file alone. The program reads the
# configuration of the prefix its build was configured for (here the
# default one): an install under another prefix puts the sample there and
# says so.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"

# The build's configuration file, which an install must leave alone.
for prefix in /usr/local /opt/kelvo; do
	dest=$scratch/dest
	rm -rf "$dest"
	top=$dest$prefix
	conf=$dest/usr/local/etc/kelvo.conf
	mkdir -p "${conf%/*}"
	printf 'ip=192.0.2.1\n' >"$conf"
	touch -t 200001010000 "$conf"
	before=$(ls -l "$conf")

	DESTDIR=$dest "$CMAKE_COMMAND" --install "$KELVO_BUILD_DIR" --prefix "$prefix" >"$scratch/log" 2>&1 ||
		fail "install with prefix $prefix: $(cat "$scratch/log")"
	if [ "$prefix" = /usr/local ]; then
		check_install "$top" "$prefix" /usr/local/etc etc/kelvo.conf
	else
		check_install "$top" "$prefix" /usr/local/etc
		grep -qF "kelvo reads /usr/local/etc/kelvo.conf, as configured" "$scratch/log" ||
			fail "the install under $prefix did not say where kelvo reads its configuration"
	fi
	if [ "$(ls -l "$conf")" != "$before" ] || ! grep -qx 'ip=192.0.2.1' "$conf"; then
		fail "the existing kelvo.conf was touched"
	fi
done
echo "ok"
