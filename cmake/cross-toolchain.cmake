# What every cross-build's toolchain file shares: Debian's cross compiler of
# VARNOK_CROSS_TRIPLE, and its target's libraries and headers only, never the
# host's. The toolchain files set CMAKE_SYSTEM_NAME, CMAKE_SYSTEM_PROCESSOR
# and VARNOK_CROSS_TRIPLE, then include this.
set(CMAKE_CXX_COMPILER ${VARNOK_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VARNOK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(CMAKE_RC_COMPILER ${VARNOK_CROSS_TRIPLE}-windres)
  # One file to copy: no MinGW runtime DLLs beside it.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
