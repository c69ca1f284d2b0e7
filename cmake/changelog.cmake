# Writes the package's changelog (Debian's format, compressed as Debian wants it):
#   cmake -DVERSION_FILE=<version.txt> -DSOURCE_DIR=<checkout> -DPACKAGE=<name>
#         -DMAINTAINER=<name and address> -DOUT=<changelog.gz> -P changelog.cmake
# One entry for the package version the build wrote, dated by the commit it names (or
# by now, outside a git checkout), so the same commit gives the same bytes.
cmake_policy(VERSION 3.25)

file(STRINGS "${VERSION_FILE}" lines)
list(GET lines 0 text)
list(GET lines 1 version)

set(date "")
if(text MATCHES "\\(([0-9a-f]+)")
  set(commit ${CMAKE_MATCH_1})
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%cD ${commit}
                    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  set(change "Built from commit ${commit} of corvax.")
  if(text MATCHES "-dirty")
    set(change "Built from commit ${commit} of corvax, with local changes.")
  endif()
else()
  set(change "Built from a corvax source tree.")
endif()
if(date STREQUAL "")
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()

get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${OUT}.txt" "${PACKAGE} (${version}) unstable; urgency=medium\n\n  * ${change}\n\n -- ${MAINTAINER}  ${date}\n")
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9 -n -c "${OUT}.txt" OUTPUT_FILE "${OUT}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${OUT}.txt")
endif()
