#!/bin/sh
# Installs every Debian package the build, the programs and the tests use, and only those
# missing, so a fresh Debian 12 machine and a used one end up the same. Run as root.
set -eu

PACKAGES="
cmake
ninja-build
g++
clang
libclang-rt-14-dev
pkg-config
qt6-base-dev
qt6-base-dev-tools
qt6-base-private-dev
qt6-qpa-plugins
qt6-wayland
libgl-dev
libcurl4-openssl-dev
zlib1g-dev
ca-certificates
libgtest-dev
libbenchmark-dev
desktop-file-utils
appstream
fonts-dejavu-core
fonts-dejavu-extra
fonts-liberation2
python3-pyftpdlib
nginx-core
apache2
lighttpd
chromium
firefox-esr
tidy
openssh-server
openssh-client
vsftpd
openssl
libxlsxwriter-dev
libzip-dev
libreoffice-calc-nogui
gnumeric
"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q $missing
fi
