# Cross-builds the Linux program for a 64-bit Raspberry Pi OS (Raspberry Pi
# 3, 4, 5) on a Debian host (Debian: g++-aarch64-linux-gnu); the tests run it
# under qemu-user (tests/cross/run).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VARNOK_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
# The Debian architecture its package is labelled with.
set(VARNOK_DEB_ARCHITECTURE arm64)
