#!/usr/bin/env bash
# Measures the desktop client's start: time from process start to its first mapped main
# window, and its resident memory once idle, under a virtual X server (xvfb-run).
#
# Usage: bench/startup.sh [path to the vantoro executable] [runs] [project folder]
#   defaults: $VANTORO_BUILD_DIR/vantoro (or build/vantoro), 5 runs, no folder (the newest
#   project). A large project to open is made by the make_fixture_project tool, e.g.
#   build/make_fixture_project /tmp/big 200 200 8 3000 40 2800 1024
#   (200 episodes, 1,600 clip records of about 5 MB, a 3,000-entry cost ledger).
# Prints one line per run and the median and worst of each figure.
# Goals: first window under 0.5 s, idle resident memory under 150 MB.
#
# Usage: bench/startup.sh --ratios [runs] [project folder]
#   First paint as a multiple of a bare Qt window: in one interleaved run, a frameless
#   translucent 1536 x 960 Qt window ("bare", the anchor), the empty workspace and, when a
#   folder is given, the window on that project are each started and timed to their first
#   painted frame (window_turns_bench --first-paint). Prints the median process CPU and wall
#   time of each and the CPU ratios to the anchor. Goals: empty workspace <= 1.5x, the
#   200-episode fixture <= 2.5x, 2,000 episodes <= 4x.
set -euo pipefail

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "${1:-}" = "--ratios" ]; then
  probe="${VANTORO_BUILD_DIR:-$src/build}/window_turns_bench"
  runs="${2:-7}"
  project="${3:-}"
  [ -x "$probe" ] || { echo "no probe at $probe (build window_turns_bench)" >&2; exit 2; }
  if [ -z "${VANTORO_STARTUP_INNER:-}" ]; then
    export VANTORO_STARTUP_INNER=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --ratios "$runs" "$project"
  fi
  modes=(bare empty)
  [ -n "$project" ] && modes+=(project)
  declare -A cpu wall
  for run in $(seq 1 "$runs"); do
    for mode in "${modes[@]}"; do
      read -r _ w c < <(QT_QPA_PLATFORM=xcb "$probe" --first-paint "$mode" $([ "$mode" = project ] && echo "$project") 2>/dev/null)
      cpu[$mode]+="$c "
      wall[$mode]+="$w "
    done
  done
  median() { printf '%s\n' $1 | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  base=$(median "${cpu[bare]}")
  for mode in "${modes[@]}"; do
    c=$(median "${cpu[$mode]}")
    printf '%-8s first paint: median process CPU %7.1f ms, wall %7.1f ms, CPU x bare %.2f\n' "$mode" "$c" \
      "$(median "${wall[$mode]}")" "$(echo "$c / $base" | bc -l)"
  done
  exit 0
fi
exe="${1:-${VANTORO_BUILD_DIR:-$src/build}/vantoro}"
runs="${2:-5}"
project="${3:-}"
idle_seconds="${IDLE_SECONDS:-3}"

if [ ! -x "$exe" ]; then
  echo "no executable at $exe (build it first, or pass its path)" >&2
  exit 2
fi
for tool in xvfb-run cc bc; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (packages xvfb, gcc, bc; libxcb1-dev for the probe)" >&2; exit 2; }
done

if [ -z "${VANTORO_STARTUP_INNER:-}" ]; then
  # Re-run this script inside one virtual X server for all runs.
  export VANTORO_STARTUP_INNER=1 IDLE_SECONDS="$idle_seconds"
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$exe" "$runs" "$project"
fi

# The probe watches the root window for the first map of a top-level window, so the
# figure is exact to the millisecond and costs the program nothing.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
cc -O2 -o "$probe_dir/startup_probe" "$src/bench/startup_probe.c" -lxcb

starts=()
memories=()
for run in $(seq 1 "$runs"); do
  if [ -n "$project" ]; then
    read -r start_ms pid < <(QT_QPA_PLATFORM=xcb "$probe_dir/startup_probe" "$exe" "$project" 2>/dev/null)
  else
    read -r start_ms pid < <(QT_QPA_PLATFORM=xcb "$probe_dir/startup_probe" "$exe" 2>/dev/null)
  fi
  if [ -z "${pid:-}" ]; then
    echo "the program showed no window" >&2
    exit 1
  fi
  sleep "$idle_seconds"
  rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  starts+=("$start_ms")
  memories+=("$rss_kb")
  printf 'run %d: first window after %d ms, idle resident memory %.1f MB\n' "$run" "$start_ms" \
    "$(echo "$rss_kb / 1024" | bc -l)"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
worst() { printf '%s\n' "$@" | sort -n | tail -1; }
printf 'first window: median %d ms, worst %d ms (goal < 500 ms)\n' "$(median "${starts[@]}")" "$(worst "${starts[@]}")"
printf 'idle resident memory: median %.1f MB, worst %.1f MB (goal < 150 MB)\n' \
  "$(echo "$(median "${memories[@]}") / 1024" | bc -l)" "$(echo "$(worst "${memories[@]}") / 1024" | bc -l)"
