#!/bin/sh
# The sample configuration shows the same keys as the manual page, each
# once, commented out with its default or set, and with every default
# uncommented it is a file kelvo reads without a complaint.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"

sample=$KELVO_SOURCE_DIR/dist/kelvo.conf.sample
page=$KELVO_SOURCE_DIR/src/kelvo.1

sed -n 's/^#\{0,1\}\([A-Za-z0-9]*\)=.*/\1/p' "$sample" | sort >"$scratch/sample-keys"
sed -n 's/^\.It Ic \([A-Za-z0-9]*\)= Ns .*/\1/p' "$page" | sort >"$scratch/page-keys"
[ -s "$scratch/page-keys" ] || fail "no keys found in the manual page"
cmp -s "$scratch/sample-keys" "$scratch/page-keys" ||
	fail "keys differ between the sample and the manual page: $(diff "$scratch/sample-keys" "$scratch/page-keys" | grep '^[<>]' | tr '\n' ' ')"

sed 's/^#\([A-Za-z0-9]*=\)/\1/' "$sample" >"$scratch/kelvo.conf"
mkdir "$scratch/home"
# -config reads the file where it stands; -v then ends the run at once.
isolated env HOME="$scratch/home" "$KELVO_BINARY" -config "$scratch/kelvo.conf" -v \
	>"$scratch/out" 2>&1 || fail "kelvo refused the sample: $(cat "$scratch/out")"
[ "$(cat "$scratch/out")" = "$("$KELVO_BINARY" -v)" ] ||
	fail "kelvo complained about the sample: $(cat "$scratch/out")"
echo "ok"
