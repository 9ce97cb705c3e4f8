#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the demonstration need
# and this machine lacks. Safe to run again: it installs only what is missing.
set -euo pipefail
# Elsewhere (Git Bash or MSYS2 on Windows, macOS, another Linux) a stack of errors would not say what is
# missing: say it once, with the road that works.
elsewhere() {
  echo "install-deps: $1; the build, the tests and tools/try.sh need Debian 12 (MinGW-w64, Wine 8, Xvfb, osslsigncode from its packages); on Windows, run them in WSL's Debian (README, \"On Windows\")" >&2
  exit 1
}
packages=(cmake make g++ googletest zlib1g-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
          wine wine64 libgnutls30 xvfb xauth x11-utils fonts-wine imagemagick openssl python3 zip unzip libarchive-tools
          p7zip-full clang libclang-rt-14-dev osslsigncode libssl-dev curl fuse3 python3-fusepy
          nginx-light nasm dpkg-dev xz-utils libisal-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=""
if [ ${#missing[@]} -gt 0 ]; then
  command -v dpkg-query >/dev/null && command -v apt-get >/dev/null ||
    elsewhere "this machine has no apt-get (not a Debian system), so ${missing[*]:0:3}... cannot be installed here"
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: missing ${missing[*]}: run as root (or install sudo) to install them with apt-get" >&2; exit 1; }
    sudo_cmd="sudo"
  fi
  # apt-get's own messages say why it failed; what is still missing is said after them.
  { $sudo_cmd apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null; } || {
    still=()
    for p in "${missing[@]}"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || still+=("$p")
    done
    grep -qs '^VERSION_ID="12"' /etc/os-release || elsewhere "apt-get could not install ${still[*]} on this $(. /etc/os-release 2>/dev/null; echo "${PRETTY_NAME:-system}")"
    echo "install-deps: apt-get could not install ${still[*]} (its messages are above: no network to the mirror, a full disk?)" >&2
    exit 1
  }
fi
# ISA-L for the Windows build, from Debian's source package (the native build takes libisal-dev).
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
$sudo_cmd bash "$(dirname "${BASH_SOURCE[0]}")/install-isal.sh"
