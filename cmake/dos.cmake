# DOS: VARNOK.EXE, 32-bit protected-mode code from the host's g++ (-m32,
# for a 386), with the C library and the real-mode loader of dos/ (nasm).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_COMPILER_TARGET i386)
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i386 -mtune=i686 -fno-pic -fno-pie -fno-exceptions -fno-rtti \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fno-threadsafe-statics \
-ffunction-sections -fdata-sections")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(VARNOK_DOS ON CACHE BOOL "Build the DOS program" FORCE)
