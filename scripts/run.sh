#!/usr/bin/env bash
# Build the window (installing what is missing) and open it.
# Usage: scripts/run.sh [project folder]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vantoro_install_packages
vantoro_build vantoro
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exec "$VANTORO_BUILD/vantoro" "$@"
fi

# No display: start a virtual one (Xvfb) on the first free number and say how
# to look at the window and how to stop it.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null' EXIT INT TERM
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
cat <<MSG
No display found: the window runs on the virtual display :$display (Xvfb, pid $xvfb_pid).
  Screenshot: DISPLAY=:$display import -window root vantoro.png
  Stop: press Ctrl+C here (or close the window); Xvfb stops with it.
MSG
DISPLAY=":$display" "$VANTORO_BUILD/vantoro" "$@"
