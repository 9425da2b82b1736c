#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those missing.
set -euo pipefail
pkgs=(build-essential cmake pkg-config libfmt-dev zlib1g-dev libncurses-dev
      libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
      tmux attr ncompress zip unzip qemu-system-x86 nasm mtools dosfstools strace
      libfinal-dev libgpm-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
