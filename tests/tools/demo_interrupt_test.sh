#!/usr/bin/env bash
# Ctrl-C ends the no-hardware demo as q does and leaves nothing running. The
# demo (tools/demo/run-demo) runs as a process group of its own, as a
# shell's foreground job does, and SIGINT goes to the whole group, as the
# terminal sends it: once as soon as its bridge runs, once when the monitor
# shows frames that went through the bridge both ways. A SIGTERM to the
# demo's shell alone (a kill) while the monitor shows frames ends it too.
# When the demo has returned, no process it started is left (each carries a
# marker in its environment), nor its network namespaces; after Ctrl-C at
# the monitor it returns as after q, with the bridge's last lines. Needs root; run it in a network
# namespace of its own (unshare -n), in which the demo makes its two.
# Usage: demo_interrupt_test.sh RUN_DEMO BUILD_DIR
set -euo pipefail
run_demo=$1
build=$2
work=$(mktemp -d)
demo=
# Only if this test fails half-way: nothing of the demo is left either.
cleanup() { [ -z "$demo" ] || kill -KILL -- "-$demo" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL ($case): $*" >&2; echo "the demo's output:" >&2; tr -d '\033' <"$work/out" | tail -n 20 >&2; exit 1; }
# Job control: each job is a process group of its own, which gets SIGINT.
set -m

# The pids of the running processes whose environment holds the marker.
marked() { grep -l -s -z -x -F "CORVANE_DEMO_TEST=$marker" /proc/[0-9]*/environ | cut -d/ -f3 || true; }
running() {
    local pid
    for pid in $(marked); do [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$1" ] && return 0; done
    return 1
}
ended() { ! kill -0 "$demo" 2>/dev/null; }
# Waits for a condition, at most 60 s.
wait_for() {
    local deadline=$((SECONDS + 60))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

n=0
for case in "Ctrl-C, bridge running" "Ctrl-C, monitor showing frames" "kill, monitor showing frames"; do
    n=$((n + 1))
    marker=$$-$n
    CORVANE_DEMO_TEST=$marker "$run_demo" "$build" --seconds 120 </dev/null >"$work/out" 2>&1 &
    demo=$!
    wait_for running bridge || fail "the bridge did not start"
    running corvane-vif || fail "the virtual interface does not run"
    if [[ "$case" == *"monitor showing frames" ]]; then
        wait_for grep -q -a -E "received [1-9][0-9]* on universe 1" "$work/out" || fail "the monitor shows no frames"
    fi
    case $case in
        Ctrl-C*) kill -INT -- "-$demo" ;;
        kill*) kill -TERM "$demo" ;;
    esac
    wait_for ended || fail "the demo did not return after Ctrl-C"
    status=0
    wait "$demo" || status=$?
    left=$(marked)
    [ -z "$left" ] || fail "left running: $(for pid in $left; do cat "/proc/$pid/comm"; done | xargs)"
    for namespace in node peer; do
        [ ! -e "/run/netns/corvane-demo-$demo-$namespace" ] || fail "its $namespace network namespace is left"
    done
    demo=
    if [ "$case" = "Ctrl-C, monitor showing frames" ]; then
        [ "$status" = 0 ] || fail "the demo returned $status"
        grep -q "The bridge's last lines:" "$work/out" || fail "the demo did not end as after q"
    fi
done
echo "$n passed, 0 failed"
