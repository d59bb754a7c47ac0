# Cross-builds the Linux program for a 32-bit Raspberry Pi OS (ARMv7:
# Raspberry Pi 2 and later) on a Debian host (Debian: g++-arm-linux-gnueabihf);
# the tests run it under qemu-user (tests/cross/run).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VARNOK_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
# The Debian architecture its package is labelled with.
set(VARNOK_DEB_ARCHITECTURE armhf)
