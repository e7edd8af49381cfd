#!/bin/sh
# The closing count of `make check`: how many tests skipped, and why, as
# each of them said in the last CTest run of the build folder given.
#   tests/skipped.sh BUILD-FOLDER
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  # A test of GoogleTest says why on the line after "...: Skipped", a
  # packaging check on its line "SKIP: ...".
  /^[0-9]+\/[0-9]+ Testing: / { why = ""; next }
  after { why = $0; after = 0; next }
  /: Skipped$/ { after = 1; next }
  /^SKIP: / { why = substr($0, 7); next }
  /^".*" end time: / { if (why != "") { count[why]++; total++ } why = "" }
  END {
    if (total == 0) { print "skipped: none"; exit }
    printf "skipped: %d %s, each saying why:\n", total, total == 1 ? "test" : "tests"
    for (why in count) printf "%5d  %s\n", count[why], why
  }' "$log" | { read -r head; echo "$head"; sort -rn; }
