# VARNOK.EXE: the same finder, data-access layer and common platform code
# as every build, with the DOS platform file (platform/platform_dos.cpp)
# and the DOS runtime of dos/: the program is linked into one flat 32-bit
# image (dos/loader/image.ld), which the real-mode loader
# (dos/loader/loader.asm and the parts it includes) carries in its load
# module.
find_program(NASM nasm REQUIRED)
find_program(OBJCOPY NAMES objcopy REQUIRED)

set(DOS_LIBC_SOURCES dos/libc/start.cpp dos/libc/memory.cpp dos/libc/string.cpp dos/libc/format.cpp
  dos/libc/stdio.cpp dos/libc/stdlib.cpp dos/libc/libgcc.cpp)
# The C library's own functions must not be turned back into calls of
# themselves.
set_source_files_properties(${DOS_LIBC_SOURCES} PROPERTIES
  COMPILE_OPTIONS "-fno-builtin;-fno-tree-loop-distribute-patterns")

set(DOS_MODES_OBJECT ${CMAKE_CURRENT_BINARY_DIR}/modes.o)
add_custom_command(OUTPUT ${DOS_MODES_OBJECT}
  COMMAND ${NASM} -f elf32 -Werror -o ${DOS_MODES_OBJECT} ${PROJECT_SOURCE_DIR}/dos/loader/modes.asm
  DEPENDS ${PROJECT_SOURCE_DIR}/dos/loader/modes.asm VERBATIM)

set(DOS_IMAGE_SCRIPT ${PROJECT_SOURCE_DIR}/dos/loader/image.ld)
# The program's objects, compiled once for VARNOK.EXE and for its test build.
add_library(varnok_dos_objects OBJECT finder/finder.cpp ${FINDER_SOURCES} ${VORLAPI_SOURCES}
  ${PLATFORM_COMMON_SOURCES} platform/platform_dos.cpp platform/screen_dos.cpp dos/loader/services.cpp
  ${DOS_LIBC_SOURCES})
# Optimized for speed, whatever the build type: under an emulator every
# instruction of the scan's work on each record and each console line
# counts (a key run over 32767 records takes about a sixth less than at
# -Os). Code is not aligned, which would add a fifth to its size for
# nothing on a 386.
# A copy of more than 64 bytes whose size is known (a user record out of
# the layer's window, a structure) is a call of the C library's memcpy, a
# string move: the compiler's own is a loop of two moves a turn, each turn
# charged in full by an emulator.
set(DOS_COMPILE_OPTIONS -O2 -falign-functions=1 -falign-jumps=1 -falign-loops=1 -falign-labels=1
  -mmemcpy-strategy=unrolled_loop:64:noalign,libcall:-1:noalign)
# But for the review's screen and its changes to DUPEOK.TXT, which wait on
# the sysop's keys (a key is answered in milliseconds all the same), and
# the marks of new lines, a few lines' work a run: sized, since where the
# program has conventional memory alone its code takes room from its heap.
set_source_files_properties(finder/review.cpp platform/screen_dos.cpp finder/cleared_change.cpp platform/turns.cpp
  finder/new_marks.cpp PROPERTIES COMPILE_OPTIONS -Os)
# DOS's paths are at most 128 characters: the tables of open files and notes
# need no more, and conventional memory, where the program may have to live,
# is short.
set(DOS_COMPILE_DEFINITIONS VARNOK_HOST_PATH_SIZE=260)
target_include_directories(varnok_dos_objects PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(varnok_dos_objects PRIVATE ${DOS_COMPILE_OPTIONS})
target_compile_definitions(varnok_dos_objects PRIVATE ${DOS_COMPILE_DEFINITIONS})

# dos_program(TARGET EXE [SOURCE...]): the program's objects and SOURCEs
# linked into one flat image (the ELF file TARGET), and the loader carrying
# it as EXE, a target of its own name in lower case.
function(dos_program target program)
  add_executable(${target} $<TARGET_OBJECTS:varnok_dos_objects> ${DOS_MODES_OBJECT} ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${DOS_COMPILE_OPTIONS})
  target_compile_definitions(${target} PRIVATE ${DOS_COMPILE_DEFINITIONS})
  target_link_options(${target} PRIVATE -m32 -nostdlib -static -no-pie -Wl,--gc-sections -Wl,--no-warn-rwx-segments
    -Wl,--build-id=none -Wl,-T,${DOS_IMAGE_SCRIPT} -Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${DOS_IMAGE_SCRIPT})
  set(image ${CMAKE_CURRENT_BINARY_DIR}/${target}.img)
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${program})
  # The loader is loader.asm and the parts it includes: nasm tells which
  # (-M), and a change to any of them assembles the loader again. They are
  # told by a run of their own: nasm 2.16.01's -MD, which assembles as it
  # tells, leaves the included files out.
  set(loader ${PROJECT_SOURCE_DIR}/dos/loader/loader.asm)
  set(loader_options -I${PROJECT_SOURCE_DIR}/dos/loader/ -DIMAGE="${image}")
  add_custom_command(OUTPUT ${exe}
    COMMAND ${OBJCOPY} -O binary $<TARGET_FILE:${target}> ${image}
    COMMAND ${NASM} -M -MT ${exe} -MF ${exe}.d ${loader_options} ${loader}
    COMMAND ${NASM} -f bin -Werror ${loader_options} -o ${exe} ${loader}
    DEPENDS ${target} ${loader} DEPFILE ${exe}.d VERBATIM)
  string(TOLOWER ${program} name)
  string(REGEX REPLACE "\\.exe$" "" name ${name})
  add_custom_target(${name} ALL DEPENDS ${exe})
endfunction()

set(DOS_PROGRAM ${CMAKE_CURRENT_BINARY_DIR}/VARNOK.EXE)
dos_program(varnok_image VARNOK.EXE)
# VARSEAMS.EXE, for the tests only: the same program, which tells each step
# of its run to the tests' helpers (tests/dos/seams.cpp).
dos_program(varseams_image VARSEAMS.EXE tests/dos/seams.cpp)
# VARBENCH.EXE, for the benchmark only (bench/dos.py): the same program,
# which times each step of its run by the timer chip and counts its DOS
# calls by function (bench/dos_figures.cpp).
dos_program(varbench_image VARBENCH.EXE bench/dos_figures.cpp)

# The DOS tests' helpers (tests/dos), beside the program: RUN.COM keeps a
# run's standard error and exit code, which DOSBox's shell cannot;
# FAKESHAR.COM stands in for SHARE, which DOSBox lacks; PROBE.COM tells
# the BIOS tick, the free XMS and the A20 line before and after a run;
# CTRLC.COM presses Ctrl-C or Ctrl-Break at a step of VARSEAMS.EXE's run or
# at the first write to a file; FAKEVDSK.COM
# holds extended memory from 1 MB up, as a RAM disk of VDISK's kind does;
# KEYS.COM types keys into a full-screen program, one each time it asks,
# and keeps the screen at each.
foreach(helper run fakeshar probe ctrlc fakevdsk keys)
  string(TOUPPER ${helper} HELPER)
  set(HELPER_PROGRAM ${CMAKE_CURRENT_BINARY_DIR}/${HELPER}.COM)
  add_custom_command(OUTPUT ${HELPER_PROGRAM}
    COMMAND ${NASM} -f bin -Werror -I${PROJECT_SOURCE_DIR}/tests/dos/ -o ${HELPER_PROGRAM}
            ${PROJECT_SOURCE_DIR}/tests/dos/${helper}.asm
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/dos/${helper}.asm ${PROJECT_SOURCE_DIR}/tests/dos/text.inc
            ${PROJECT_SOURCE_DIR}/tests/dos/number.inc ${PROJECT_SOURCE_DIR}/tests/dos/tsr.inc
            ${PROJECT_SOURCE_DIR}/tests/dos/keyboard.inc VERBATIM)
  list(APPEND DOS_TEST_HELPERS ${HELPER_PROGRAM})
endforeach()
add_custom_target(dos_test_helpers ALL DEPENDS ${DOS_TEST_HELPERS})

include(cmake/dos-package.cmake)

# `cmake --build --preset dos --target run-sample`: the sample BBS, built as
# for the Linux build, with VARNOK.EXE run on it under DOSBox.
find_package(Python3 QUIET COMPONENTS Interpreter)
find_program(DOSBOX dosbox)
if(Python3_FOUND AND DOSBOX)
  set(SAMPLE_DIR ${CMAKE_BINARY_DIR}/sample-bbs)
  add_custom_target(run-sample VERBATIM
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/sample/make_sample.py ${SAMPLE_DIR}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/sample/run_on_dos.py ${SAMPLE_DIR} ${DOS_PROGRAM}
    DEPENDS varnok dos_test_helpers
    USES_TERMINAL)
else()
  message(STATUS "No run-sample target for DOS: it needs Python 3 and DOSBox")
endif()
