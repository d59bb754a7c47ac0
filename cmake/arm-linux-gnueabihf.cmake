# Cross-builds the Linux program for a 32-bit Raspberry Pi OS (ARMv7:
# Raspberry Pi 2 and later) on a Debian host (Debian: g++-arm-linux-gnueabihf);
# the tests run it under qemu-user (tests/cross/run).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The Debian architecture its package is labelled with.
set(VARNOK_DEB_ARCHITECTURE armhf)
