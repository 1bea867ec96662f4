# Shared by run.sh and test.sh: install what is missing, then configure and build.
set -euo pipefail

VANTORO_SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VANTORO_BUILD="${VANTORO_BUILD_DIR:-$VANTORO_SRC/build}"

# ccache (when installed) shares its cache between clones of the tree and
# accepts the precompiled headers.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$VANTORO_SRC}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"

vantoro_install_packages() {
  local wanted missing=()
  wanted=$(grep -v '^\s*#' "$VANTORO_SRC/scripts/packages.txt" | grep -v '^\s*$')
  for pkg in $wanted; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The number tests also run under a comma-decimal locale; they skip with a
# note when none can be made.
vantoro_comma_locale() {
  if locale -a 2>/dev/null | grep -i '^de_DE\.utf-\?8$' >/dev/null; then
    return 0
  fi
  local sudo=""
  if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>/dev/null || echo "de_DE.UTF-8 could not be generated; comma-locale tests will skip"
}

# vantoro_build [target ...]: configure once, then build the given targets
# (everything but the benchmarks when none is given).
vantoro_build() {
  local jobs targets=()
  jobs=$(nproc 2>/dev/null || echo 2)
  if [ ! -f "$VANTORO_BUILD/build.ninja" ]; then
    cmake -S "$VANTORO_SRC" -B "$VANTORO_BUILD" -G Ninja
  fi
  if [ $# -gt 0 ]; then targets=(--target "$@"); fi
  cmake --build "$VANTORO_BUILD" --parallel "$jobs" "${targets[@]}"
}
