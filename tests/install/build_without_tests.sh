#!/usr/bin/env bash
# The README's build from source (cmake -S . -B build && cmake --build build)
# needs none of the test suite's packages: configured with its defaults and
# googletest and Google Benchmark made unfindable, the tree leaves the suite
# out, builds everything it builds by default, and holds no test.
# BUILD_DIR is made afresh, and removed at the end; a path that stays the
# same from run to run lets a compiler cache serve the next.
# Usage: build_without_tests.sh SOURCE_DIR BUILD_DIR [CMAKE OPTION...]
set -euo pipefail
source=$1
build=$2
shift 2
work=$(mktemp -d)
rm -rf "$build"
trap 'rm -rf "$work" "$build"' EXIT
fail() { echo "build without tests: $*" >&2; exit 1; }

cmake -S "$source" -B "$build" --no-warn-unused-cli -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "$@" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; fail "the default configuration needs a test package"; }
grep -qx "CORVANE_BUILD_TESTS:BOOL=OFF" "$build/CMakeCache.txt" || fail "the test suite is on by default"
cmake --build "$build" -j "$(nproc)" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; fail "the build fails"; }
[ -x "$build/bridge/bridge" ] || fail "the bridge was not built"
[ ! -e "$build/tests" ] || fail "the test suite was configured"
echo "configured and built without the test suite"
