#!/bin/sh
# Shows that the build itself refuses an upward include: with the include
# directory a layer is compiled with, a header of its own layer or one
# below is found, and one of the layer above is not.
#   tests/layers_build.sh COMPILER BUILD_DIR
compiler=${1:?compiler}
layers=${2:?build directory}/layers
status=0
compiles() {
	printf '#include "%s"\n' "$2" | "$compiler" -std=c++17 -fsyntax-only -I "$layers/$1" -x c++ - \
		>/dev/null 2>&1
}
# Each layer with a header of its own and one of the layer above it.
for pair in platform:platform/process.h:base/files.h base:base/files.h:config/settings.h \
	config:config/settings.h:store/history.h store:store/history.h:monitor/cycle.h \
	monitor:monitor/cycle.h:control/shutdown.h control:control/shutdown.h:commands/report.h; do
	layer=${pair%%:*}
	rest=${pair#*:}
	own=${rest%%:*}
	above=${rest#*:}
	if ! compiles "$layer" "$own"; then
		echo "$layer: its own $own does not compile"
		status=1
	fi
	if compiles "$layer" "$above"; then
		echo "$layer: $above, a layer above, compiles"
		status=1
	fi
done
[ "$status" = 0 ] && echo "ok: each layer sees its own headers and none of the layer above"
exit "$status"
