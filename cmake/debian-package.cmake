# The program, its manual page and its documents, installed as Debian lays
# them out, and `cpack` making a Debian package of them for the build's
# architecture (the host's, or the one a toolchain file names).
include(GNUInstallDirs)

# Debian wants its manual pages and changelogs compressed, with no name or
# time stamp in the gzip header, so that a rebuild gives the same bytes.
set(VARNOK_MANUAL_GZ ${CMAKE_BINARY_DIR}/varnok.1.gz)
set(VARNOK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${VARNOK_MANUAL_GZ}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/doc/varnok.1 > ${VARNOK_MANUAL_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/varnok.1 VERBATIM)
add_custom_command(OUTPUT ${VARNOK_CHANGELOG_GZ}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${VARNOK_CHANGELOG_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog VERBATIM)
add_custom_target(compressed-docs ALL DEPENDS ${VARNOK_MANUAL_GZ} ${VARNOK_CHANGELOG_GZ})

install(TARGETS varnok RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VARNOK_MANUAL_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VARNOK_CHANGELOG_GZ} ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnok)
# The recipes of the README as files to copy: the new-user hook and the
# nightly sweep's systemd unit and timer.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/debian/examples/varnok-newuser
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnok/examples)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/examples/varnok-sweep.service
  ${PROJECT_SOURCE_DIR}/packaging/debian/examples/varnok-sweep.timer
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnok/examples)

if(NOT VARNOK_DEB_ARCHITECTURE)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE VARNOK_DEB_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnok)
set(CPACK_PACKAGE_CONTACT "The Varnok developers <maintainers@varnok.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"reports users of a DOS BBS who may be one person under two accounts
Varnok is a sysop's utility for a multi-node bulletin board system whose
data files come from MS-DOS, as run today under DOS emulators or served to
DOS and Windows PCs by Samba. Run from a node directory, it reads the BBS's
user file while the other nodes stay on line, sets aside deleted,
locked-out and below-new-user-level users, and reports every pair of users
who share a phone number, a password or a birthday, on the console and in
a report file.

With --all it looks at every key at once, names, aliases and cities too,
similar names among them, and puts the pairs strongest first; a list of
cleared pairs (DUPEOK.TXT) keeps what the sysop has looked into out of the
report, --user checks one new user for a new-user hook, and --review walks
through the pairs on a full screen, clearing them with a key.

It never changes a byte of a BBS file: it opens every file denying nothing
to other nodes and reads the user records under short locks of their
bytes (64 records a lock by default), released at once.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VARNOK_DEB_ARCHITECTURE})
set(CPACK_STRIP_FILES ON)
# The dependency line is read off the built program when the package is
# made (cmake/debian-depends.cmake).
set(CPACK_VARNOK_PROGRAM ${CMAKE_BINARY_DIR}/varnok)
set(CPACK_VARNOK_OBJDUMP ${CMAKE_OBJDUMP})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/debian-depends.cmake)
include(CPack)
