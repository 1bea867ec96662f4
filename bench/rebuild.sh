#!/usr/bin/env bash
# Measures the edit-build loop on a built tree:
#  1. the compile time of one bare Qt translation unit (bench/bare_qt_unit.cpp) with the
#     build's own flags: the yardstick;
#  2. the wall time of `cmake --build` after a one-line edit of one engine source
#     (app/values.cpp: a comment appended, then removed again);
#  3. how many of the build's units a touch of each of the most-included headers
#     recompiles (ninja's dry run; the headers' times are restored afterwards).
# Usage: bench/rebuild.sh [build folder] [runs]   (default build/, 3 runs)
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${VANTORO_BUILD_DIR:-$src/build}}"
runs="${2:-3}"
[ -f "$build/build.ninja" ] || { echo "no configured build in $build" >&2; exit 2; }
build="$(cd "$build" && pwd)"
cd "$build"
cmake --build . >/dev/null

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The yardstick: a desktop object's compile command, pointed at the bare unit.
cmd=$(python3 - "$build" "$src" <<'PY'
import json, sys, shlex
build, src = sys.argv[1], sys.argv[2]
for e in json.load(open(f"{build}/compile_commands.json")):
    if "/desktop/" in e["file"] and "CMakeFiles/vantoro_desktop" in e["command"]:
        args = shlex.split(e["command"])
        out = args.index("-o"); args[out + 1] = "/dev/null"
        args = [a for a in args if a not in ("-MD", "-MT", "-MF")]
        # drop the precompiled header and the dependency outputs: a bare unit has neither
        clean, skip = [], 0
        for a in args:
            if skip: skip -= 1; continue
            if a in ("-MT", "-MF"): skip = 1; continue
            if a == "-include" : skip = 1; continue
            if a == "-Winvalid-pch": continue
            clean.append(a)
        clean[clean.index("-c") + 1] = f"{src}/bench/bare_qt_unit.cpp"
        print(shlex.join(c for c in clean if not c.endswith("ccache")))
        break
PY
)
bare=()
for _ in $(seq "$runs"); do
  t0=$(now); (cd "$build" && eval "$cmd"); t1=$(now)
  bare+=("$(echo "$t1 - $t0" | bc)")
done
bare_median=$(printf '%s\n' "${bare[@]}" | median)
echo "bare Qt unit compile: ${bare_median} s (median of $runs)"

edit=()
values="$src/app/values.cpp"
for i in $(seq "$runs"); do
  echo "// rebuild probe $i $$" >>"$values"
  t0=$(now); cmake --build . >/dev/null; t1=$(now)
  edit+=("$(echo "$t1 - $t0" | bc)")
  sed -i '$ d' "$values"
  cmake --build . >/dev/null
done
edit_median=$(printf '%s\n' "${edit[@]}" | median)
echo "one-line edit of app/values.cpp, full build: ${edit_median} s (median of $runs), $(echo "scale=1; $edit_median / $bare_median" | bc)x the bare unit"

# Units that a header change recompiles: every object whose recorded
# dependencies (ninja's deps log, from the compiler's depfiles) name it.
ninja -t deps | python3 -c '
import sys
headers = ["app/json.h", "app/text.h", "app/models.h", "app/storage.h"]
objects, hits, current = 0, {h: 0 for h in headers}, None
for line in sys.stdin:
    if not line.startswith(" ") and line.strip():
        current = line.split(":")[0]
        counted = set()
        if current.endswith(".o"):
            objects += 1
    elif current and current.endswith(".o"):
        path = line.strip()
        for h in headers:
            if h not in counted and (path.endswith("/" + h) or path == h):
                hits[h] += 1
                counted.add(h)
for h in headers:
    print(f"touch {h}: {hits[h]} of {objects} units ({100 * hits[h] // max(objects, 1)} %)")
'
