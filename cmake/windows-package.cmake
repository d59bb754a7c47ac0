# What a Windows sysop downloads: `cpack` makes varnok-<version>-win64.zip
# (or -win32.zip) with varnok.exe at its top and README.txt, NEWUSER.BAT
# and EVENT.BAT beside it, in Windows' own line ends.
set(VARNOK_README_TXT ${CMAKE_BINARY_DIR}/README.txt)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${VARNOK_README_TXT} @ONLY NEWLINE_STYLE CRLF)

# The new-user hook and the nightly task, as batch files to copy.
foreach(recipe NEWUSER.BAT EVENT.BAT)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/${recipe} ${CMAKE_BINARY_DIR}/${recipe} @ONLY NEWLINE_STYLE CRLF)
  list(APPEND VARNOK_RECIPES ${CMAKE_BINARY_DIR}/${recipe})
endforeach()

install(TARGETS varnok RUNTIME DESTINATION .)
# The licence too, in the line ends that the system's own editors read.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE @ONLY NEWLINE_STYLE CRLF)

install(FILES ${VARNOK_README_TXT} ${VARNOK_RECIPES} ${CMAKE_BINARY_DIR}/LICENSE DESTINATION .)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VARNOK_WINDOWS_KIND win64)
else()
  set(VARNOK_WINDOWS_KIND win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME varnok)
set(CPACK_PACKAGE_FILE_NAME varnok-${PROJECT_VERSION}-${VARNOK_WINDOWS_KIND})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
