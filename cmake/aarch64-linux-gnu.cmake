# Cross-builds the Linux program for a 64-bit Raspberry Pi OS (Raspberry Pi
# 3, 4, 5) on a Debian host (Debian: g++-aarch64-linux-gnu); the tests run it
# under qemu-user (tests/cross/run).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The Debian architecture its package is labelled with.
set(VARNOK_DEB_ARCHITECTURE arm64)
