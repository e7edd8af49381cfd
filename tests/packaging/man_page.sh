#!/bin/sh
# The manual page is clean mdoc and documents every option of the usage text.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
need mandoc

page=$KELVO_SOURCE_DIR/src/kelvo.1

# Cross references name pages of the systems kelvo runs on, which the build
# host need not have installed; everything else mandoc says is a fault.
lint=$(mandoc -Tlint "$page" 2>&1 |
	grep -v -e 'referenced manual not found' -e 'outdated mandoc.db')
[ -z "$lint" ] || fail "mandoc -Tlint: $lint"

# Every option word of the usage text must head an entry of the page.
"$KELVO_BINARY" --help >"$scratch/usage" || fail "kelvo --help failed"
options=$(sed -n 's/^ \(-[^	]*\)	.*/\1/p' "$scratch/usage" | tr ',' ' ')
[ -n "$options" ] || fail "no options found in the usage text"
missing=
for option in $options; do
	# The page writes -x as "Fl x" and --help as "Fl -help".
	name=${option#-}
	grep -q "^\.It .*Fl $name\( \|$\)" "$page" || missing="$missing $option"
done
[ -z "$missing" ] || fail "options of the usage text not in the manual page:$missing"
echo "ok"
