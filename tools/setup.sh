#!/usr/bin/env bash
# Installs what building and testing qlink needs on a Debian machine (as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
    cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev clang-format clang-tidy clang libclang-rt-14-dev \
    python3 python3-intelhex \
    gcc-avr binutils-avr avr-libc simavr libsimavr-dev libelf-dev libdw-dev pkg-config \
    csmith libcsmith-dev time dpkg-dev groff
