#!/usr/bin/env bash
# Installs the Debian packages the station and its tests need. Idempotent: when
# everything is present it returns without touching apt.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev lld
  libsqlite3-dev sqlite3 libpcre2-dev libssl-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  socat systemd libmodbus-dev python3-pymodbus python3-serial python3-serial-asyncio libsystemd-dev libblkid-dev
  dosfstools libsdbus-c++-dev dbus-daemon libcpp-httplib-dev curl iproute2 mosquitto mosquitto-clients openssl
  libzip-dev libcurl4-openssl-dev libsndfile1-dev libasound2-dev python3-aiosmtpd libhpdf-dev libpng-dev zlib1g-dev poppler-utils
  qt6-base-dev qt6-qpa-plugins libgl-dev xvfb xauth x11-utils fonts-dejavu-core libx11-dev libxtst-dev
  libturbojpeg0-dev qt6-translations-l10n
  chromium nodejs
)
# The browser test installs puppeteer-core with npm; a nodejs from elsewhere
# (NodeSource) carries its own npm and conflicts with Debian's package.
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
