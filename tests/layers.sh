#!/bin/sh
# The folders of src/ are the program's layers. A file may include its own
# folder and the layers below it, never one above or beside it; test
# helpers (src/testing) may be included by tests only. Prints every include
# that breaks this and fails if there is one.
cd "${KELVO_SOURCE_DIR:?KELVO_SOURCE_DIR must name the source tree}/src" || exit 1

# The rank of each folder: lower ranks are used by higher ones.
rank() {
	case $1 in
	base) echo 0 ;;
	platform) echo 0 ;;
	config) echo 1 ;;
	store) echo 2 ;;
	monitor) echo 3 ;;
	control) echo 4 ;;
	commands) echo 5 ;;
	testing) echo 6 ;;
	.) echo 7 ;;
	*) echo unknown ;;
	esac
}

status=0
for file in *.cpp */*.h */*.cc; do
	[ -f "$file" ] || continue
	folder=$(dirname "$file")
	own=$(rank "$folder")
	if [ "$own" = unknown ]; then
		echo "$file: the folder $folder has no place among the layers"
		status=1
		continue
	fi
	case $file in
	*_test.cc) test=yes ;;
	*) test=no ;;
	esac
	# The folder names hold no blanks, so words are lines here.
	# shellcheck disable=SC2013
	for used in $(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' "$file" | sort -u); do
		[ "$used" = "$folder" ] && continue
		their=$(rank "$used")
		if [ "$used" = testing ]; then
			[ "$test" = yes ] || [ "$folder" = testing ] && continue
			echo "$file: only tests may include testing/"
			status=1
		elif [ "$their" = unknown ]; then
			echo "$file: includes $used/, which is not a layer"
			status=1
		elif [ "$their" -ge "$own" ]; then
			echo "$file: $folder/ may not include $used/ (same layer or above)"
			status=1
		fi
	done
done
[ "$status" = 0 ] && echo "ok: no include points up or sideways"
exit "$status"
