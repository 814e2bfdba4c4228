#!/usr/bin/env bash
# Installs what building and testing both platforms needs, from Debian 12's packages. Safe to run
# again: packages already present are left alone.
set -euo pipefail
packages=(
  build-essential cmake ninja-build git pkg-config
  googletest libgtest-dev libgmock-dev
  nlohmann-json3-dev libfmt-dev libssl-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  wine wine64
  clang libclang-rt-14-dev clang-format
  hyperfine
  # bench/relay_bench.sh: the GApplication relay it compares with, on a private session bus;
  # strace and perf find where a launcher run spends its time.
  libglib2.0-dev libglib2.0-bin dbus-daemon strace linux-perf
  # the shell handler tests: xdg-open, gio open, desktop entries and MIME defaults.
  xdg-utils desktop-file-utils shared-mime-info
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
