# What a DOS sysop downloads: `cpack` makes varnok-<version>-dos.zip with
# VARNOK.EXE at its top and README.TXT, NEWUSER.BAT and EVENT.BAT beside
# it, in DOS's own line ends and 8.3 names.
set(VARNOK_README_TXT ${CMAKE_BINARY_DIR}/README.TXT)
configure_file(${PROJECT_SOURCE_DIR}/packaging/dos/README.TXT ${VARNOK_README_TXT} @ONLY NEWLINE_STYLE CRLF)

# The new-user hook and the nightly event, as batch files to copy.
foreach(recipe NEWUSER.BAT EVENT.BAT)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/dos/${recipe} ${CMAKE_BINARY_DIR}/${recipe} @ONLY NEWLINE_STYLE CRLF)
  list(APPEND VARNOK_RECIPES ${CMAKE_BINARY_DIR}/${recipe})
endforeach()

install(PROGRAMS ${DOS_PROGRAM} DESTINATION .)
# The licence too, in the line ends that the system's own editors read.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE @ONLY NEWLINE_STYLE CRLF)

install(FILES ${VARNOK_README_TXT} ${VARNOK_RECIPES} ${CMAKE_BINARY_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME varnok)
set(CPACK_PACKAGE_FILE_NAME varnok-${PROJECT_VERSION}-dos)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
