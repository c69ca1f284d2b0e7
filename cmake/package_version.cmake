# Read by CPack when it packages: the package version is the one the build wrote beside the
# binary (second line of version.txt, cmake/corvax_version.cmake), never the configure-time one.
if(NOT EXISTS "${CPACK_CORVAX_VERSION_FILE}")
  message(FATAL_ERROR "No version file ${CPACK_CORVAX_VERSION_FILE}: build before packaging")
endif()
file(STRINGS "${CPACK_CORVAX_VERSION_FILE}" corvax_version_lines)
list(GET corvax_version_lines 1 CPACK_PACKAGE_VERSION)
set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}")
