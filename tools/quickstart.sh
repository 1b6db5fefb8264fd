#!/usr/bin/env bash
# The two Quick start commands of the README:
#   bash tools/quickstart.sh run    builds the library and nktrack, and runs the
#                                   main job: a 1 GeV/c muon through the
#                                   detector solenoid field, with CSV and SVG
#   bash tools/quickstart.sh test   builds everything and runs all tests
# NK_JOBS=n limits the build and the tests to n parallel jobs.
# Missing Debian packages are installed when run as root; otherwise the
# apt-get line that installs them is printed.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-}
# Parallel build and test jobs: NK_JOBS when set, else every core.
jobs=${NK_JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "NK_JOBS must be a positive whole number (got '$jobs')" >&2
  exit 2
fi

packages=(cmake make g++ libclhep-dev libcli11-dev)
case "$mode" in
  run) ;;
  test)
    # Everything a test, an example or a README block uses; the Python
    # tests check that every module they import is named here.
    packages+=(libgtest-dev pkgconf python3-dev pybind11-dev python3-pybind11
      python3-numpy python3-pytest python3-matplotlib python3-pandas
      openmpi-bin libopenmpi-dev python3-dask python3-distributed)
    ;;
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

started=$SECONDS
# One line per phase, with the time since the start.
phase() {
  echo "[$((SECONDS - started)) s] $*"
}

phase "checking the Debian packages: ${packages[*]}"
ensure_packages "${packages[@]}"

# The line that makes the built Python module importable, when it was built.
python_line() {
  local package="$1/python"
  [ -d "$package/nkfield" ] || return 0
  echo "Python module nkfield (for Debian's /usr/bin/python3):"
  echo "  export PYTHONPATH=$package"
}

case "$mode" in
  run)
    build="$top/build/release"
    phase "configuring in $build"
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNK_BUILD_TESTS=OFF >/dev/null
    phase "building with $jobs jobs (a first build takes about 2 minutes on two cores; later ones only what changed)"
    cmake --build "$build" -j "$jobs" >/dev/null
    out="$top/build/main-job"
    mkdir -p "$out"
    phase "running the main job"
    "$build/tools/nktrack" run --field solenoid --particle mu- --momentum "1 GeV" \
      --direction 1,0,1 --length "1.6 m" --stepper NkClassicalRK4 \
      --csv "$out/muon-solenoid.csv" --svg "$out/muon-solenoid.svg"
    echo "Open $out/muon-solenoid.svg in a browser to see the track."
    python_line "$build"
    ;;
  test)
    build="$top/build/test"
    phase "configuring in $build"
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNK_WERROR=ON
    phase "building with $jobs jobs (a first build takes about 5 minutes on two cores; later ones only what changed)"
    cmake --build "$build" -j "$jobs"
    phase "running the tests"
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
    phase "done"
    python_line "$build"
    ;;
esac
