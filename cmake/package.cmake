# The Debian package (cpack in a build folder): everything the install rules put in place,
# under /usr.

# /usr/share/doc/zorv: the copyright file and the changelog, compressed as Debian keeps it
# (gzip -9n: no name or time in the header, so the package is the same from build to build).
set(ZORV_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${ZORV_CHANGELOG_GZ}
  COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${ZORV_CHANGELOG_GZ}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
  VERBATIM)
add_custom_target(zorv_changelog ALL DEPENDS ${ZORV_CHANGELOG_GZ})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${ZORV_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zorv)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "pictures from an MSAC-SR1 serial Memory Stick reader: list, thumbnails, import")
set(CPACK_PACKAGE_CONTACT "the zorv developers <zorv@example.org>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zorv lists the pictures on a Memory Stick in an MSAC-SR1 serial reader,
saves their thumbnails and a contact sheet, and imports the pictures without
ever saving over a file or fetching a picture twice. The package holds the
command line zorv, the import window zorv-import, the reader's plugin, a
virtual reader for trying it out, man pages, shell completions and udev
rules for USB serial adapters.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The libraries' dependencies from dpkg-shlibdeps; the kits library is the package's own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_STRIP_FILES ON)
include(CPack)
