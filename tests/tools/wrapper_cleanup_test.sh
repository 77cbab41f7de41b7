#!/usr/bin/env bash
# The virtual-interface wrapper leaves nothing behind: killed with SIGKILL
# while its command runs, its simulator ends with it and the simulated
# interfaces are gone. Its --help gives the usage and says that it does not
# isolate the network. Usage: wrapper_cleanup_test.sh WRAPPER CORVANE_VIF
set -euo pipefail
wrapper=$1
vif=$2
help=$("$wrapper" --help)
grep -q '^Usage: corvane-virtual \[--name NAME\] --device' <<<"$help"
grep -q 'It does not isolate the network' <<<"$help"
if "$wrapper" --colour 2>/dev/null; then echo "an unknown option was taken" >&2; exit 1; fi
name=cleanup-$$
"$wrapper" --name "$name" --device 04b4:0f1f:CLEANUP000000001 -- sleep 300 </dev/null &
pid=$!
ready=0
for _ in $(seq 1 500); do
    if "$vif" ctl "$name" list >/dev/null 2>&1; then ready=1; break; fi
    sleep 0.02
done
[ "$ready" = 1 ] || { echo "the simulator did not answer within 10 s" >&2; exit 1; }
"$vif" ctl "$name" state CLEANUP000000001 | grep -q "^plugged 1$"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
for _ in $(seq 1 500); do
    if ! "$vif" ctl "$name" list >/dev/null 2>&1 && ! pgrep -f -- "--name $name " >/dev/null; then
        [ ! -e /dev/shm/corvane-virtual ] || { echo "the FUSE folder is visible outside" >&2; exit 1; }
        [ -z "$(ls -A /sys/class/hidraw | grep -v '^hidraw[0-9]*$' || true)" ] || { echo "sysfs entries left" >&2; exit 1; }
        echo "nothing left behind"
        exit 0
    fi
    sleep 0.02
done
echo "the simulator outlived the wrapper" >&2
exit 1
