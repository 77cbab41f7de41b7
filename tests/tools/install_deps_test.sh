#!/usr/bin/env bash
# scripts/install-deps installs the test peers without letting a service
# start: while apt-get runs, /usr/sbin/policy-rc.d denies every start (101);
# after it, an earlier policy-rc.d is back as it was, or none is left, also
# when apt-get fails (and then install-deps fails too); the start at boot of
# olad and of the Prometheus server is switched off; npm sacn is installed
# with npm ci; with everything present it does nothing. The demo's set asks
# for the bridge's and the virtual interface's packages and none of the test
# suite's own; the test set holds it. apt-get, dpkg-query, update-rc.d,
# debconf-set-selections, npm and the olad and prometheus init scripts are
# stand-ins that log what they are asked; /usr/sbin is an overlay in a mount
# namespace of this test, so the machine's own files stay as they are.
# Needs root.
# shellcheck disable=SC2016 # the stand-ins' bodies expand when they run
set -euo pipefail
if [ -z "${INSTALL_DEPS_TEST_INSIDE:-}" ]; then
    exec unshare --mount --propagation private env INSTALL_DEPS_TEST_INSIDE=1 "$0" "$@"
fi
source_root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'umount /usr/sbin 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work"/{upper,overlay-work,stubs,tree/scripts,tree/tests/peers}
mount -t overlay overlay -o "lowerdir=/usr/sbin,upperdir=$work/upper,workdir=$work/overlay-work" /usr/sbin
cp "$source_root/scripts/install-deps" "$work/tree/scripts/"
cp "$source_root"/tests/peers/package.json "$source_root"/tests/peers/package-lock.json "$work/tree/tests/peers/"
log=$work/log
policy=/usr/sbin/policy-rc.d

stub() {
    printf '#!/bin/sh\nlog=%q\nwork=%q\n%s\n' "$log" "$work" "$2" >"$work/stubs/$1"
    chmod 755 "$work/stubs/$1"
}
# Every package is there but ola and prometheus, until apt-get has installed
# them; none is while none-installed is there.
stub dpkg-query 'for package; do :; done
[ -e "$work/none-installed" ] && exit 1
case $package in ola | prometheus) [ -e "$work/peers-installed" ] || exit 1 ;; esac
printf "install ok installed"'
stub apt-get 'echo "apt-get $*" >>"$log"
[ "$1" = update ] && exit 0
/usr/sbin/policy-rc.d olad start; echo "policy answers $?" >>"$log"
[ -e "$work/apt-fails" ] && exit 100
touch "$work/peers-installed"'
stub update-rc.d 'echo "update-rc.d $*" >>"$log"'
stub debconf-set-selections 'cat >/dev/null'
stub npm 'echo "npm $1 in ${PWD#"$work/"}" >>"$log"; mkdir -p node_modules/sacn; echo "{}" >node_modules/sacn/package.json'
for service in olad prometheus; do
    if [ -e "/etc/init.d/$service" ]; then
        stub "$service-init" "echo \"init.d $service \$*\" >>\"\$log\""
        mount --bind "$work/stubs/$service-init" "/etc/init.d/$service"
    fi
done

fail() { echo "FAIL: $*" >&2; echo "log:" >&2; cat "$log" >&2 2>/dev/null || true; exit 1; }
install_deps() { : >"$log"; PATH="$work/stubs:$PATH" "$work/tree/scripts/install-deps" "$@" >/dev/null 2>&1; }
expect_log() { grep -qxF "$1" "$log" || fail "expected \"$1\""; }

# An earlier policy-rc.d that allows everything comes back as it was.
printf '#!/bin/sh\n# earlier\nexit 0\n' >"$policy"
chmod 750 "$policy"
cp -p "$policy" "$work/earlier"
install_deps || fail "install-deps failed"
expect_log "apt-get install -y -qq --no-install-recommends ola prometheus"
expect_log "policy answers 101"
expect_log "update-rc.d olad disable"
expect_log "update-rc.d prometheus disable"
expect_log "npm ci in tree/build-peers"
cmp -s "$policy" "$work/earlier" || fail "the earlier policy-rc.d was not put back"
[ "$(stat -c %a "$policy")" = 750 ] || fail "the earlier policy-rc.d lost its mode"

# Everything present: nothing to do.
install_deps || fail "install-deps failed with everything present"
[ ! -s "$log" ] || fail "it did something with everything present"

# A changed lock file is installed again, without apt-get.
echo " " >>"$work/tree/tests/peers/package-lock.json"
install_deps || fail "install-deps failed on a changed lock file"
expect_log "npm ci in tree/build-peers"
! grep -q apt-get "$log" || fail "apt-get ran for a changed lock file"

# No earlier policy-rc.d, apt-get fails: install-deps fails, none is left.
rm -f "$policy" "$work/peers-installed"
touch "$work/apt-fails"
if install_deps; then fail "install-deps succeeded though apt-get failed"; fi
expect_log "policy answers 101"
[ ! -e "$policy" ] || fail "a policy-rc.d was left after a failed apt-get"

# No earlier policy-rc.d, apt-get succeeds: none is left.
rm -f "$work/apt-fails"
install_deps || fail "install-deps failed"
expect_log "policy answers 101"
[ ! -e "$policy" ] || fail "a policy-rc.d was left"

# Nothing installed: the demo's set is the bridge's and the virtual
# interface's packages, without the test suite's; the test set holds it.
touch "$work/none-installed"
install_deps demo || fail "install-deps demo failed"
demo_packages=$(sed -n 's/^apt-get install -y -qq --no-install-recommends //p' "$log")
for package in build-essential cmake libhidapi-dev libmicrohttpd-dev fuse3 libfuse3-dev iproute2; do
    [[ " $demo_packages " == *" $package "* ]] || fail "the demo's set lacks $package: $demo_packages"
done
for package in googletest libgtest-dev clang chromium tshark ola nodejs; do
    [[ " $demo_packages " != *" $package "* ]] || fail "the demo's set has the test suite's $package"
done
! grep -q '^npm' "$log" || fail "install-deps demo installed the npm test peers"
install_deps test || fail "install-deps test failed"
test_packages=$(sed -n '1,/^apt-get install/s/^apt-get install -y -qq --no-install-recommends //p' "$log")
for package in $demo_packages; do
    [[ " $test_packages " == *" $package "* ]] || fail "the test set lacks the demo's $package"
done
echo "2 passed, 0 failed"
