# Cross-builds the 32-bit Windows program on Linux with MinGW-w64 (Debian:
# g++-mingw-w64-i686): for 32-bit Windows, the Windows whose NTVDM runs DOS
# BBS nodes without an emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VARNOK_CROSS_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
