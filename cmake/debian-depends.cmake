# Read by cpack when it makes the Debian package: the dependency line from
# the program itself. It may need only the C library (the C++ runtime is
# linked in), at the newest symbol version it uses, as dpkg-shlibdeps would
# put it; this also works for a cross-built program, whose C library is not
# this machine's.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
execute_process(COMMAND ${CPACK_VARNOK_OBJDUMP} -p -T ${CPACK_VARNOK_PROGRAM}
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read the dynamic section of ${CPACK_VARNOK_PROGRAM}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dynamic}")
foreach(library IN LISTS needed)
  string(REGEX REPLACE "NEEDED +" "" library "${library}")
  if(NOT library MATCHES "^(libc|libm)\\.so\\.6$" AND NOT library MATCHES "^ld-linux")
    message(FATAL_ERROR "${CPACK_VARNOK_PROGRAM} needs ${library}, which no dependency names")
  endif()
endforeach()
string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${dynamic}")
string(REPLACE "GLIBC_" "" versions "${versions}")
list(REMOVE_DUPLICATES versions)
list(SORT versions COMPARE NATURAL ORDER DESCENDING)
list(GET versions 0 newest)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
