#!/usr/bin/env bash
# Installs the build into a staging root (DESTDIR), then uses it from there:
# C programs built against the installed headers and libraries through
# pkg-config (the shared driver, then the static one), the udev rule, unit
# and account checked, the man pages rendered. Then installs it again with
# another --prefix than the configured one, and builds through pkg-config
# --define-prefix against that.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr/local >/dev/null
root=$stage/usr/local
for file in bin/corvane-bridge bin/corvane-list; do [ -x "$root/$file" ] || fail "$file missing"; done
for file in lib/libcorvane.a lib/libcorvane.so lib/libcorvane.so.0 lib/libcorvane-artnet.a include/corvane.h \
            include/corvane/artnet/artnet.h lib/pkgconfig/corvane.pc lib/pkgconfig/corvane-artnet.pc \
            lib/udev/rules.d/70-corvane.rules lib/systemd/system/corvane-bridge.service \
            lib/sysusers.d/corvane-bridge.conf share/man/man1/corvane-bridge.1 share/man/man1/corvane-list.1 \
            share/man/man3/corvane.3 share/doc/corvane/examples/bridge.conf \
            lib/python3/dist-packages/corvane/__init__.py lib/python3/dist-packages/corvane/py.typed; do
    [ -f "$root/$file" ] || fail "$file missing"
done
[ ! -e "$root/include/artnet" ] || fail "an artnet/ include folder at the top would clash"
unit=$root/lib/systemd/system/corvane-bridge.service
grep -q "ExecStart=/usr/local/bin/corvane-bridge --quiet --shutdown-on-signal --config /etc/corvane/bridge.conf" "$unit" \
    || fail "the unit does not start the installed bridge as a service"
grep -q "^Type=notify$" "$unit" || fail "the unit does not wait for the bridge's readiness"
grep -qF 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "the unit cannot reload the configuration"
grep -q "^WatchdogSec=" "$unit" || fail "the unit has no watchdog"
grep -q "^StateDirectory=corvane$" "$unit" || fail "the unit gives the bridge no state directory"
account=$(grep -v '^#' "$root/lib/sysusers.d/corvane-bridge.conf")
[[ "$account" == "u corvane "* ]] || fail "the sysusers.d file does not create the account the unit runs as"
grep -q "^User=corvane$" "$unit" || fail "the unit does not run as the account"
# A configuration the bridge refuses ends the service instead of restarting
# it: the bridge, as the unit starts it, exits with the status the unit names
# (in a network namespace of its own, with a configuration it must refuse),
# and says why in one line.
refused=$(sed -n 's/^RestartPreventExitStatus=//p' "$unit")
[ -n "$refused" ] || fail "the unit restarts the bridge whatever its exit status"
printf '[port]\nsacn-input-universe = 64000\n' >"$stage/bad.conf"
read -r -a command < <(sed -n 's/^ExecStart=//p' "$unit")
command=("${command[@]/#\/usr\/local/$root}")
command=("${command[@]/#\/etc\/corvane\/bridge.conf/$stage/bad.conf}")
status=0
unshare --net "${command[@]}" </dev/null >/dev/null 2>"$stage/refused.log" || status=$?
[ "$status" = "$refused" ] ||
    fail "the bridge refusing its configuration exits with $status, the unit stops only on $refused"
{ [ "$(wc -l <"$stage/refused.log")" = 1 ] && grep -q "bad.conf:2: '64000' is not an sACN universe" "$stage/refused.log"; } ||
    fail "the bridge refusing its configuration does not say why in one line: $(cat "$stage/refused.log")"
grep -v -E '^(#|$)' "$root/share/doc/corvane/examples/bridge.conf" && fail "the example configuration sets something"

# The .pc files name the install prefix; the sysroot puts the stage before it.
export PKG_CONFIG_PATH=$root/lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage
cat >"$stage/app.c" <<'C'
#include <corvane.h>
#include <string.h>
int main(void) {
    char list[512];
    GetAllOpenedInterfaces(list);
    return memcmp(list, CORVANE_LIST_TERMINATOR, 16) == 0 && CloseLink("NOTOPEN000000000") == 0 &&
           GetLinkState("NOTOPEN000000000") == CORVANE_LINK_NOT_OPEN ? 0 : 1;
}
C
needs_driver() { readelf -d "$1" | grep -q 'NEEDED.*\[libcorvane\.so\.0\]'; }
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$stage/app.c" $(pkg-config --cflags --libs corvane) -o "$stage/app"
needs_driver "$stage/app" || fail "the program is not linked against the shared driver"
LD_LIBRARY_PATH=$root/lib "$stage/app" || fail "the program built against the installed shared driver failed"
# The installed Python module over the installed shared library.
PYTHONPATH=$root/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 CORVANE_LIBRARY=$root/lib/libcorvane.so.0 \
    /usr/bin/python3 -c 'import corvane, sys; assert corvane.__file__.startswith(sys.argv[1]); corvane.interfaces()' \
    "$root" ||
    fail "the installed Python module cannot list interfaces"
# Where the static library is the only one (the linker takes a shared one
# when both are there), --static brings what the driver's C++ needs.
rm "$root"/lib/libcorvane.so*
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$stage/app.c" $(pkg-config --cflags --libs --static corvane) -o "$stage/app-static"
! needs_driver "$stage/app-static" || fail "the static link still needs the shared driver"
"$stage/app-static" || fail "the program built against the installed static driver failed"

cat >"$stage/node.c" <<'C'
#include <artnet/artnet.h>
#include <stddef.h>
int main(void) { return artnet_start(NULL) == ARTNET_EARG && artnet_strerror() != 0 ? 0 : 1; }
C
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$stage/node.c" $(pkg-config --cflags --libs corvane-artnet) -o "$stage/node"
"$stage/node" || fail "the program built against the installed Art-Net library failed"

# Installed with another prefix than the build's, the .pc files still name
# their folders under ${prefix}, which --define-prefix takes from where they are.
moved=$stage/moved
unset PKG_CONFIG_SYSROOT_DIR
cmake --install "$build" --prefix "$moved" >/dev/null
grep -q "^libdir=\${prefix}/" "$moved/lib/pkgconfig/corvane.pc" || fail "corvane.pc names its libdir outside \${prefix}"
for package in corvane corvane-artnet; do
    flags=$(PKG_CONFIG_PATH=$moved/lib/pkgconfig pkg-config --define-prefix --cflags --libs "$package")
    [[ "$flags" == *"-I$moved/include"* && "$flags" == *"-L$moved/lib"* ]] ||
        fail "pkg-config --define-prefix does not move $package.pc with its tree: $flags"
done
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$stage/app.c" $(PKG_CONFIG_PATH=$moved/lib/pkgconfig pkg-config --define-prefix --cflags \
    --libs corvane) -o "$stage/app-moved"
needs_driver "$stage/app-moved" || fail "the program is not linked against the moved shared driver"
LD_LIBRARY_PATH=$moved/lib "$stage/app-moved" || fail "the program built against the moved driver failed"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$stage/node.c" $(PKG_CONFIG_PATH=$moved/lib/pkgconfig pkg-config --define-prefix --cflags \
    --libs corvane-artnet) -o "$stage/node-moved"
"$stage/node-moved" || fail "the program built against the moved Art-Net library failed"

rule=$root/lib/udev/rules.d/70-corvane.rules
if udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$rule" || fail "udevadm verify rejects the rule"
else
    # udevadm has no verify here: check each rule's syntax and content ourselves.
    key='(KERNEL|SUBSYSTEM|SUBSYSTEMS|ATTRS\{[A-Za-z]+\}|ATTR\{[A-Za-z]+\}|MODE|GROUP|OWNER|TAG|ENV\{[A-Z_]+\})'
    item="$key(==|!=|=|\\+=)\"[^\"]*\""
    rules=0
    while IFS= read -r line; do
        [[ -z "$line" || "$line" == \#* ]] && continue
        [[ "$line" =~ ^$item(,\ $item)*$ ]] || fail "malformed rule: $line"
        [[ "$line" == *'KERNEL=="hidraw*"'* && "$line" == *'TAG+="uaccess"'* && "$line" == *'MODE="0660"'* ]] \
            || fail "rule lacks hidraw match, uaccess or mode: $line"
        rules=$((rules + 1))
    done <"$rule"
    grep -q 'ATTRS{idVendor}=="04b4", ATTRS{idProduct}=="0f1f"' "$rule" || fail "first identity missing"
    grep -q 'ATTRS{idVendor}=="16c0", ATTRS{idProduct}=="088b"' "$rule" || fail "second identity missing"
    [ "$rules" -eq 2 ] || fail "expected 2 rules, found $rules"
fi

for page in man1/corvane-bridge.1 man1/corvane-list.1 man3/corvane.3; do
    warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/$page" 2>&1 >/dev/null) || fail "man cannot render $page"
    [ -z "$warnings" ] || fail "$page: $warnings"
    MANWIDTH=80 man -l "$root/share/man/$page" 2>/dev/null | grep -q "^NAME" || fail "$page renders no NAME section"
done
# The bridge's permission-denied line sends the reader to this section.
MANWIDTH=80 man -l "$root/share/man/man1/corvane-bridge.1" 2>/dev/null | grep -q "^DEVICE ACCESS" ||
    fail "corvane-bridge(1) has no DEVICE ACCESS section"
echo "install test passed"
