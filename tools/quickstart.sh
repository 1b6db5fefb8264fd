#!/usr/bin/env bash
# The two Quick start commands of the README:
#   bash tools/quickstart.sh run    builds the library and runs its main job
#   bash tools/quickstart.sh test   builds everything and runs all tests
# Missing Debian packages are installed when run as root; otherwise the
# apt-get line that installs them is printed.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-}
jobs=$(nproc 2>/dev/null || echo 2)

packages=(cmake make g++ libclhep-dev)
case "$mode" in
  run) ;;
  test) packages+=(libgtest-dev) ;;
  *)
    echo "usage: bash tools/quickstart.sh run|test" >&2
    exit 2
    ;;
esac

ensure_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0  # not a Debian system
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing missing Debian packages: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing Debian packages. Install them as root with:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

ensure_packages "${packages[@]}"

case "$mode" in
  run)
    build="$top/build/release"
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$jobs" >/dev/null
    "$build/examples/nk_first_track"
    ;;
  test)
    build="$top/build/test"
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNK_WERROR=ON
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
    ;;
esac
