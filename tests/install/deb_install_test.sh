#!/usr/bin/env bash
# Installs this machine's Debian packages (and the architecture-independent
# python3-corvane) from DIR (scripts/package) with the README's commands as
# it gives them (sudo apt install ./NAME_..._arm64.deb or _all.deb, each run
# in DIR, as root, with this machine's version and architecture and apt
# answering yes), checks what they put in place, then purges them and checks that
# nothing is left but what Debian keeps. The bridge runs only as
# "--version", and only in a network namespace of its own; the service is
# checked to be neither enabled nor started.
# Needs root. Refuses to run where any of the packages is installed already,
# since it would replace and then purge them.
# Usage: deb_install_test.sh DIR
set -euo pipefail
dir=$(realpath "$1")
arch=$(dpkg --print-architecture)
packages=(corvane-bridge libcorvane0 libcorvane-dev python3-corvane)
fail() { echo "package install test: $*" >&2; exit 1; }

installed() {
    dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -q -v -x "not-installed"
}
[ "$(id -u)" -eq 0 ] || fail "needs root (it installs packages)"
for p in "${packages[@]}"; do
    ! installed "$p" || fail "$p is on this machine already; remove it first (this test would replace and purge it)"
done
deb=$(find "$dir" -maxdepth 1 -name "corvane-bridge_*_${arch}.deb" | sort -V | tail -n 1)
[ -n "$deb" ] || fail "no corvane-bridge_*_${arch}.deb in $dir"
deb_version=${deb##*/corvane-bridge_}
deb_version=${deb_version%_"$arch".deb}
readme=$(dirname "$0")/../../README.md
mapfile -t commands < <(sed -n 's/^    sudo \(apt install \.\/.*\)$/\1/p' "$readme" |
    sed -E -e "s/_[^_ ]+_arm64\.deb/_${deb_version}_${arch}.deb/g" -e "s/_[^_ ]+_all\.deb/_${deb_version}_all.deb/g")
[ ${#commands[@]} -gt 0 ] || fail "the README gives no apt install command"

work=$(mktemp -d)
# Those of the packages that are installed (apt refuses to purge one it
# does not know of).
purge() {
    local p present=()
    for p in "${packages[@]}"; do ! installed "$p" || present+=("$p"); done
    [ ${#present[@]} -eq 0 ] || apt-get purge -y -qq "${present[@]}" </dev/null >"$work/purge.log" 2>&1
}
cleanup() { purge || cat "$work/purge.log" >&2; rm -rf "$work"; }
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
printf 'APT::Get::Assume-Yes "true";\nAPT::Install-Recommends "false";\n' >"$work/apt.conf"
for command in "${commands[@]}"; do
    read -r -a words <<<"$command"
    (cd "$dir" && APT_CONFIG=$work/apt.conf "${words[@]}") </dev/null >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; fail "the README's command fails: $command"; }
done
for p in "${packages[@]}"; do
    installed "$p" || fail "the README's commands do not install $p"
done
for p in "${packages[@]}"; do dpkg-query -L "$p"; done | sort -u >"$work/files"

# The bridge, in a network namespace of its own.
version=$(dpkg-query -W -f='${Version}' corvane-bridge)
unshare --net corvane-bridge --version | grep -q -F "${version%-*}" || fail "corvane-bridge --version does not say ${version%-*}"
corvane-list >/dev/null || fail "corvane-list fails"

unit=/usr/lib/systemd/system/corvane-bridge.service
[ -f "$unit" ] || fail "the unit is not in /usr/lib/systemd/system"
systemd-analyze verify "$unit" || fail "systemd-analyze rejects the unit"
[ ! -e /etc/systemd/system/multi-user.target.wants/corvane-bridge.service ] || fail "installing enabled the service"
if [ -d /run/systemd/system ]; then
    ! systemctl --quiet is-active corvane-bridge.service || fail "installing started the service"
fi

rule=/usr/lib/udev/rules.d/70-corvane.rules
[ -f "$rule" ] || fail "the udev rule is not in /usr/lib/udev/rules.d, where udev reads it"
grep -q 'GROUP="plugdev"' "$rule" || fail "the udev rule gives the interfaces to no group"

getent passwd corvane | grep -q ':/usr/sbin/nologin$' || fail "the service account is missing or can log in"
getent group corvane >/dev/null || fail "the service account has no group"
getent group plugdev >/dev/null || fail "plugdev, which the unit adds, does not exist"

conf=/etc/corvane/bridge.conf
dpkg-query -W -f='${Conffiles}\n' corvane-bridge | grep -q "^ $conf " || fail "$conf is not a conffile"
! grep -q -v -E '^(#|$)' "$conf" || fail "$conf sets something as installed"
{ man -w corvane-bridge && man -w 3 corvane; } >/dev/null || fail "the man pages are not found"

cat >"$work/app.c" <<'C'
#include <corvane.h>
#include <string.h>
int main(void) {
    char list[512];
    GetAllOpenedInterfaces(list);
    return memcmp(list, CORVANE_LIST_TERMINATOR, 16) == 0 && CloseLink("NOTOPEN000000000") == 0 ? 0 : 1;
}
C
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$work/app.c" $(pkg-config --cflags --libs corvane) -o "$work/app"
readelf -d "$work/app" | grep -q 'NEEDED.*\[libcorvane\.so\.0\]' || fail "the program is not linked to libcorvane.so.0"
"$work/app" || fail "the program built against the installed driver fails"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$work/app.c" $(pkg-config --cflags --libs --static corvane) -o "$work/app-static" ||
    fail "pkg-config --static gives no link that works"

# The Python module, on Debian's interpreter: it loads the installed
# library, and listing only enumerates the HID bus.
/usr/bin/python3 -c 'import corvane; assert isinstance(corvane.interfaces(), list)' ||
    fail "the Python module cannot list interfaces"
/usr/bin/python3 -c 'import corvane, pydoc; assert "Threads" in pydoc.render_doc(corvane)' ||
    fail "help(corvane) does not tell about threads"
[ -f /usr/lib/python3/dist-packages/corvane/py.typed ] || fail "the Python module has no py.typed"

purge || { cat "$work/purge.log" >&2; fail "apt-get cannot purge the packages"; }
for p in "${packages[@]}"; do
    ! installed "$p" || fail "$p is left in dpkg's database"
done
owned() { dpkg-query -S "$1" >/dev/null 2>&1 || dpkg-query -S "${1#/usr}" >/dev/null 2>&1; }
while IFS= read -r path; do
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        # A directory stays while another package has it (under /usr or its
        # alias on a merged /usr) or while it holds others' files.
        owned "$path" || [ -n "$(ls -A "$path")" ] || fail "$path is left after purging"
    elif [ -e "$path" ] || [ -L "$path" ]; then
        fail "$path is left after purging"
    fi
done <"$work/files"
for path in /etc/corvane /var/lib/corvane /etc/systemd/system/multi-user.target.wants/corvane-bridge.service; do
    [ ! -e "$path" ] || fail "$path is left after purging"
done
# The account stays: Debian keeps system accounts, whose id may still own files.
echo "package install test passed: ${packages[*]} ${deb_version} installed by the README's commands, checked and purged"
