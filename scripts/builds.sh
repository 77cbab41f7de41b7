# The three builds the suite runs in, for scripts/test and scripts/stress-test
# (sourced, not run): plain, AddressSanitizer+UBSan, ThreadSanitizer.
# for_each_build FUNCTION: calls FUNCTION DIR NAME [CMAKE OPTIONS...] for each,
# with the sanitizers' options in the environment.

build_tree() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BUILD_TESTS=ON "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}

for_each_build() {
    local run=$1
    # Line tables only (-g1): every report and stack still gives file and
    # line, and the builds take a quarter less time. The sanitizer builds
    # optimise less, too: they build in little more than half the time.
    local lines=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
    local lighter=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
    echo "== plain build"
    "$run" build plain "${lines[@]}"
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$run" build-asan asan -DCORVANE_SANITIZE=address,undefined "${lighter[@]}"
    echo "== ThreadSanitizer"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        "$run" build-tsan tsan -DCORVANE_SANITIZE=thread "${lighter[@]}"
}
