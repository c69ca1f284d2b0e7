# The Debian package corvax-cli_<version>_<arch>.deb, built with CPack (scripts/package):
# what `cmake --install` installs, with the copyright file and the changelog, the binary
# stripped and the dependencies found from it by dpkg-shlibdeps. The package version is
# read at packaging time from what the build wrote (cli/CMakeLists.txt), so the package
# and the binary's --version name the same commit.
set(CORVAX_PACKAGE_MAINTAINER "corvax maintainers <maintainers@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CORVAX_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${CORVAX_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -DVERSION_FILE=${CORVAX_VERSION_FILE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DPACKAGE=corvax-cli -DMAINTAINER=${CORVAX_PACKAGE_MAINTAINER} -DOUT=${CORVAX_CHANGELOG}
          -P ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
  DEPENDS ${CORVAX_VERSION_FILE} ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
  VERBATIM)
add_custom_target(corvax_changelog ALL DEPENDS ${CORVAX_CHANGELOG})
add_dependencies(corvax_changelog corvax_version)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CORVAX_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvax-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CORVAX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line trading client for DXtrade and Interactive Brokers")
# The extended description, lines under 80 columns; CPack puts the summary above it and
# indents each line by one space as Debian wants.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "corvax-cli logs in to the broker named in a TOML file (a DXtrade web platform,"
  "or Interactive Brokers through a running TWS or IB Gateway), runs one command"
  "and exits: account status, positions, pending orders, accounts, order history"
  "as a table, CSV or JSON, instrument look-up and short locates. Credentials are"
  "kept in the desktop keyring (Secret Service). Shell completions for bash, zsh"
  "and fish and a manual page are included.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_version.cmake)
set(CPACK_CORVAX_VERSION_FILE ${CORVAX_VERSION_FILE})
include(CPack)
