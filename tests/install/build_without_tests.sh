#!/usr/bin/env bash
# The README's build from source (cmake -S . -B build && cmake --build build)
# needs none of the test suite's packages: configured with its defaults and
# googletest and Google Benchmark made unfindable, the tree leaves the suite
# out and holds no test, yet has every program and library to build. Only
# the configuration asks for packages: the sources it builds are the ones
# the suite's own builds compile, so they are not compiled a fourth time.
# BUILD_DIR is made afresh, and removed at the end.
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
[ ! -e "$build/tests" ] || fail "the test suite was configured"
cmake --build "$build" --target help >"$work/targets"
for target in bridge corvane-list corvane corvane_shared; do
    grep -q "^\.\.\. $target\$" "$work/targets" || fail "$target is not among the targets to build"
done
echo "configured without the test suite"
