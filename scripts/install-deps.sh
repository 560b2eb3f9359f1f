#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config git clang-format
    qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5sql5-sqlite
    fonts-roboto-unhinted fonts-roboto-fontface fonts-lato
    libboost-dev libboost-log-dev libboost-filesystem-dev libboost-system-dev libboost-thread-dev
    libboost-regex-dev libboost-date-time-dev libboost-locale-dev libboost-iostreams-dev
    libboost-serialization-dev libboost-random-dev
    rapidjson-dev libssl-dev openssl
    libengine-gost-openssl libp11-kit-dev opensc
    libxerces-c-dev libicu-dev libxalan-c-dev libxml-security-c-dev libxml2-utils libxml2-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    xvfb xauth xdotool x11-utils chromium python3
    clang libfuzzer-14-dev lld
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
