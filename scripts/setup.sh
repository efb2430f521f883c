#!/usr/bin/env bash
# Installs everything a fresh Debian machine needs to build, run and test Corvane.
#   scripts/setup.sh          both parts, the system's packages first
#   scripts/setup.sh system   apt packages only
#   scripts/setup.sh node     the console's npm packages only (needs node and npm)
# Safe to run again: apt-get skips what is there, npm ci only runs when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."
part=${1:-all}

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config g++ clang lld libclang-rt-14-dev
  libgtest-dev libgmock-dev nlohmann-json3-dev libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  chromium xvfb xdotool x11-utils imagemagick
  fonts-noto-cjk
  curl ca-certificates iproute2 util-linux
  libcpp-httplib-dev libsqlite3-dev libpqxx-dev libgumbo-dev libssl-dev postgresql
  libsecret-1-dev gnome-keyring dbus libsodium-dev minisign sqlite3 libarchive-dev
  desktop-file-utils lintian appstream
  nginx-light
)

system_packages() {
  local missing=() p
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

node_packages() {
  # npm ci wipes node_modules; skip it when the installed tree matches the lock.
  local stamp=node_modules/.corvane-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund
    cp package-lock.json "$stamp"
  fi
}

case "$part" in
  system) system_packages ;;
  node) node_packages ;;
  all) system_packages; node_packages ;;
  *) echo "usage: scripts/setup.sh [system|node]" >&2; exit 2 ;;
esac
