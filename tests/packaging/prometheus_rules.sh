#!/bin/sh
# The shipped Prometheus rules load, and their alerts fire when they should
# and not before (prometheus_*.test.yml); the example configuration is one
# that Prometheus takes.
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/lib.sh"
need promtool

rules=$KELVO_SOURCE_DIR/dist/prometheus/kelvo-rules.yml
promtool check rules "$rules" >"$scratch/out" 2>&1 || fail "promtool check rules: $(cat "$scratch/out")"
grep -q 'SUCCESS: 15 rules found' "$scratch/out" || fail "promtool check rules: $(cat "$scratch/out")"
promtool test rules "$KELVO_SOURCE_DIR"/tests/packaging/prometheus_*.test.yml >"$scratch/out" 2>&1 ||
	fail "promtool test rules: $(cat "$scratch/out")"
config=$KELVO_SOURCE_DIR/dist/prometheus/prometheus.yml
promtool check config "$config" >"$scratch/out" 2>&1 || fail "promtool check config: $(cat "$scratch/out")"
echo "ok"
