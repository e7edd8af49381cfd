#!/bin/sh
# The folders of src/ are the program's layers; the build lets a layer see
# only its own folder and those below it. This is the second guard, and
# the one for what the build cannot see: it prints every include that
# points up or sideways, and every loop of includes inside one folder, and
# fails if there is one. Test helpers (src/testing) may be included by
# tests only.
cd "${KELVO_SOURCE_DIR:?KELVO_SOURCE_DIR must name the source tree}/src" || exit 1

# The rank of each folder: lower ranks are used by higher ones.
rank() {
	case $1 in
	platform) echo 0 ;;
	base) echo 1 ;;
	config) echo 2 ;;
	store) echo 3 ;;
	monitor) echo 4 ;;
	control) echo 5 ;;
	commands) echo 6 ;;
	testing) echo 7 ;;
	.) echo 8 ;;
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

# Loops inside a folder: the headers a header includes from its own
# folder, followed until they come back to where they began.
for folder in */; do
	folder=${folder%/}
	edges=$(for header in "$folder"/*.h; do
		[ -f "$header" ] || continue
		sed -n "s|^#include \"\\($folder/[a-z_]*\\.h\\)\".*|$header \\1|p" "$header"
	done)
	[ -n "$edges" ] || continue
	loops=$(printf '%s\n' "$edges" | awk '
		{ next_[$1] = next_[$1] " " $2 }
		function walk(node, path,    n, parts, i) {
			if (index(" " path " ", " " node " ")) {
				if (node == start) print path " " node
				return
			}
			n = split(next_[node], parts, " ")
			for (i = 1; i <= n; i++) walk(parts[i], path " " node)
		}
		END { for (start in next_) walk(start, "") }' | sort -u)
	if [ -n "$loops" ]; then
		printf '%s\n' "$loops" | sed 's/^ */include loop:/'
		status=1
	fi
done
[ "$status" = 0 ] && echo "ok: no include points up or sideways, and no include loop in a folder"
exit "$status"
