#!/bin/sh
# Builds both targets and runs every test: the Linux build (simulated Windows)
# under AddressSanitizer and UndefinedBehaviorSanitizer, once with GCC and
# libstdc++ and once with clang 16 and libc++, the replay of the fuzz
# harnesses' corpora, then the Windows build (mingw-w64) with its import check
# and the suite that runs it under Wine. The Node.js package's tests run in the
# Linux builds' tests (with the tools on the demo endpoints) and in the Windows
# build's (under Wine).
#
#   scripts/test.sh
set -eu
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake ninja-build g++ libgtest-dev libgmock-dev \
    g++-mingw-w64-x86-64-win32 wine64 python3 python3-jsonschema \
    clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev googletest chromium
# Node.js, and the Node.js package's pinned TypeScript for its type check.
scripts/install-node.sh
(cd node && npm ci --no-audit --no-fund --loglevel=error)

cmake --preset linux
cmake --build --preset linux
ctest --preset linux

cmake --preset linux-clang
cmake --build --preset linux-clang
ctest --preset linux-clang

# The libFuzzer harnesses replay their seed corpora and saved reproducers under
# AddressSanitizer and UndefinedBehaviorSanitizer; scripts/fuzz.sh runs them
# for longer.
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz

cmake --preset windows
cmake --build --preset windows
ctest --preset windows
