#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the demonstration need
# and this machine lacks. Safe to run again: it installs only what is missing.
set -euo pipefail
packages=(cmake make g++ googletest zlib1g-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
          wine wine64 libgnutls30 xvfb xauth x11-utils fonts-wine imagemagick openssl python3 zip unzip libarchive-tools
          p7zip-full clang libclang-rt-14-dev osslsigncode libssl-dev curl fuse3 python3-fusepy
          nginx-light nasm dpkg-dev xz-utils libisal-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# ISA-L for the Windows build, from Debian's source package (the native build takes libisal-dev).
$sudo_cmd bash "$(dirname "${BASH_SOURCE[0]}")/install-isal.sh"
