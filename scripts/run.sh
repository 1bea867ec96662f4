#!/usr/bin/env bash
# Build Vantoro (installing what is missing) and open the window.
# Usage: scripts/run.sh [project folder]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vantoro_install_packages
vantoro_build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting the window under Xvfb (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$VANTORO_BUILD/vantoro" "$@"
fi
exec "$VANTORO_BUILD/vantoro" "$@"
