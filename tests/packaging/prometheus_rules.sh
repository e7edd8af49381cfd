#!/bin/sh
# The shipped Prometheus rules load, and their alerts fire when they should
# and not before (prometheus_*.test.yml).
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
need promtool

rules=$KELVO_SOURCE_DIR/dist/prometheus/kelvo-rules.yml
promtool check rules "$rules" >"$scratch/out" 2>&1 || fail "promtool check rules: $(cat "$scratch/out")"
grep -q 'SUCCESS: 5 rules found' "$scratch/out" || fail "promtool check rules: $(cat "$scratch/out")"
promtool test rules "$KELVO_SOURCE_DIR"/tests/packaging/prometheus_*.test.yml >"$scratch/out" 2>&1 ||
	fail "promtool test rules: $(cat "$scratch/out")"
echo "ok"
