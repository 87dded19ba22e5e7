# Install rules and the Debian package.
#
#   cmake --install build/default --prefix /usr/local
#   (cd build/default && cpack -G DEB)
include(GNUInstallDirs)

install(TARGETS ldrforge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Whoever publishes the package puts their own name and address here.
set(LDRFORGE_PACKAGE_MAINTAINER "ldrforge developers <ldrforge@localhost>" CACHE STRING
    "Maintainer of the Debian package and of its changelog entries: Name <address>")

# The licence in Debian's machine-readable copyright format, made from
# LICENSE so the two cannot disagree: its text as one indented paragraph,
# blank lines written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _ldrforge_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ldrforge_match "${_ldrforge_license}")
set(LDRFORGE_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${_ldrforge_license}" "Permission is hereby granted" _ldrforge_start)
if(LDRFORGE_COPYRIGHT STREQUAL "" OR _ldrforge_start LESS 0)
  message(FATAL_ERROR "LICENSE: no copyright line or no permission text")
endif()
string(SUBSTRING "${_ldrforge_license}" ${_ldrforge_start} -1 _ldrforge_text)
string(STRIP "${_ldrforge_text}" _ldrforge_text)
string(REPLACE "\n\n" "\n.\n" _ldrforge_text "${_ldrforge_text}")
string(REPLACE "\n" "\n " _ldrforge_text "${_ldrforge_text}")
set(LDRFORGE_LICENSE_TEXT " ${_ldrforge_text}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in
    ${PROJECT_BINARY_DIR}/copyright @ONLY)

# The changelog of a native package; its first entry names the version
# being packaged.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in _ldrforge_first LIMIT_COUNT 1)
if(NOT _ldrforge_first MATCHES "^ldrforge \\(${PROJECT_VERSION}\\) ")
  message(WARNING "cmake/debian/changelog.in: the first entry is not for version "
      "${PROJECT_VERSION}; add one before packaging")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
    ${PROJECT_BINARY_DIR}/changelog @ONLY)

# Debian wants manual pages and changelogs compressed with gzip -9n (no name,
# no time stamp, so the package is reproducible); install the plain files
# where gzip is absent.
set(_ldrforge_man ${PROJECT_SOURCE_DIR}/docs/ldrforge.1)
find_program(LDRFORGE_GZIP gzip)
mark_as_advanced(LDRFORGE_GZIP)
if(LDRFORGE_GZIP)
  set(_ldrforge_man_gz ${PROJECT_BINARY_DIR}/ldrforge.1.gz)
  add_custom_command(OUTPUT ${_ldrforge_man_gz}
      COMMAND ${LDRFORGE_GZIP} -9 -n -c ${_ldrforge_man} > ${_ldrforge_man_gz}
      DEPENDS ${_ldrforge_man}
      COMMENT "Compressing the manual page"
      VERBATIM)
  set(_ldrforge_changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${_ldrforge_changelog_gz}
      COMMAND ${LDRFORGE_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/changelog > ${_ldrforge_changelog_gz}
      DEPENDS ${PROJECT_BINARY_DIR}/changelog
      COMMENT "Compressing the changelog"
      VERBATIM)
  add_custom_target(ldrforge_man ALL DEPENDS ${_ldrforge_man_gz} ${_ldrforge_changelog_gz})
  install(FILES ${_ldrforge_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${_ldrforge_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${_ldrforge_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/contrib/ldrforge.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
    RENAME ldrforge)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/formats.md
    ${PROJECT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME ldrforge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ldrforge developers")
set(CPACK_PACKAGE_CONTACT "${LDRFORGE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "pack and unpack loader images and build ID blocks")
set(CPACK_PACKAGE_DESCRIPTION
    "ldrforge packs the first-stage boot binaries of a family of system-on-chip\n\
devices into loader images, unpacks them again, and builds the ID blocks\n\
(legacy and new format, optionally 2K-interleaved) that flashing tools\n\
and the boot ROM consume. Its info command shows and checks loader\n\
images, ID blocks and configuration files, and prints the configuration\n\
that packs an image again; scan finds and checks every loader image\n\
and ID block inside a flash read-back, a disk image or a device; update\n\
replaces entries of an image and extract takes one out. Where a value\n\
is stored other than typed, or a command word, option or entry name is\n\
not understood, it says so and names what was most likely meant.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_NAME ldrforge)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LDRFORGE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
# dpkg-shlibdeps (package dpkg-dev) derives the library dependencies from
# the binary itself; without it, name them by hand. libcrypto is loaded only
# when a digest is asked for, so the binary does not name it: its package,
# libssl3, is named here either way (the two lists are joined).
find_program(LDRFORGE_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(LDRFORGE_DPKG_SHLIBDEPS)
if(LDRFORGE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= 3.0.0)")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libssl3 (>= 3.0.0), libstdc++6 (>= 12)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")
include(CPack)
