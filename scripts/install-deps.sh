#!/bin/sh
# Installs what building and testing the console needs on Debian 12, and nothing that is
# already there. Uses sudo when not run as root. libsqlite3-dev: the history store (history/).
set -eu

packages="libsodium-dev cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev
libbenchmark-dev libsimpleini-dev libpugixml-dev fonts-wqy-microhei iproute2 util-linux
libboost-serialization-dev libcereal-dev
libsqlite3-dev
clang libclang-rt-14-dev
scdoc groff-base desktop-file-utils dpkg-dev file
python3
xvfb xauth openbox x11-utils xdotool wmctrl at-spi2-core python3-pyatspi dbus-x11 imagemagick
qt6-translations-l10n"
# promtool checks tovrin-ctl's exposition format; zsh reads tovrin-ctl's completion script.
packages="$packages
prometheus
zsh"
# The install check (tests/install/check-install.sh) runs lintian on the packages and
# systemd-analyze (package systemd) on the service units.
packages="$packages
lintian
systemd"
# The record of commands sends its head to the system journal.
packages="$packages
libsystemd-dev"
# The multi-host test bed (tests/cluster/): packet loss, delay and jitter, a clock 90 s off.
packages="$packages nftables vde2 faketime"
# tovrin-serve: libboost-dev (Boost.Beast for HTTP), libssl-dev (its TLS), zlib1g-dev (gzip);
# its tests: prometheus (above), chromium, chromium-driver and python3-selenium (the page in a
# real browser).
packages="$packages
libboost-dev libssl-dev zlib1g-dev
chromium chromium-driver python3-selenium"

# The commands test makes a certificate for tovrin-ctl --via https (the openssl program).
packages="$packages
openssl"

# The alerts' tests start a private session bus of their own (dbus-daemon).
packages="$packages
dbus-daemon"

# tovrin-doc's memory test and ctlscale_bench measure a program's peak memory with time(1).
packages="$packages
time"

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
else
  as_root="sudo"
fi
echo "Installing:$missing"
$as_root apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y --no-install-recommends $missing
