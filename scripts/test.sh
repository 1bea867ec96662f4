#!/usr/bin/env bash
# Build Vantoro and its tests (installing what is missing) and run every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vantoro_install_packages
vantoro_comma_locale
vantoro_build
export QT_QPA_PLATFORM=offscreen
cd "$VANTORO_BUILD"
ctest --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" "$@"
