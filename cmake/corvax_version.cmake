# Writes the version text of this build, run at every build (not only at configure time)
# so that it never names an older commit:
#
#   cmake -DSOURCE_DIR=<checkout> -DVERSION=<project version> -DSOURCE_OUT=<file.cpp>
#         -DTEXT_OUT=<file> -P corvax_version.cmake
#
# The text is "<version> (<commit>)" when SOURCE_DIR is the top of a git checkout, with
# "-dirty" after the commit when tracked files had local changes, and "<version>" alone
# otherwise (an unpacked source archive). SOURCE_OUT gets a C++ source defining
# corvax::cli::version_text(); TEXT_OUT gets two lines, the text and the Debian package
# version made from it ("<version>+git<commit>[.dirty]"). Files whose content would not
# change are left untouched, so nothing recompiles.
cmake_policy(VERSION 3.25)

foreach(var SOURCE_DIR VERSION SOURCE_OUT TEXT_OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "corvax_version.cmake: ${var} is not set")
  endif()
endforeach()

set(commit "")
set(dirty FALSE)
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # Only a checkout of this project names the commit, not a repository the sources were
  # unpacked inside.
  if(NOT failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=8 HEAD
                    OUTPUT_VARIABLE commit RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(failed)
      set(commit "")
    else()
      # --no-optional-locks: a build never takes the index lock from a git command the
      # developer runs at the same time.
      execute_process(COMMAND ${GIT} --no-optional-locks -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                      OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
      if(failed OR NOT changes STREQUAL "")
        set(dirty TRUE)
      endif()
    endif()
  endif()
endif()

if(commit STREQUAL "")
  set(text "${VERSION}")
  set(deb "${VERSION}")
elseif(dirty)
  set(text "${VERSION} (${commit}-dirty)")
  set(deb "${VERSION}+git${commit}.dirty")
else()
  set(text "${VERSION} (${commit})")
  set(deb "${VERSION}+git${commit}")
endif()

file(CONFIGURE OUTPUT ${SOURCE_OUT} @ONLY CONTENT [==[// Written at build time by cmake/corvax_version.cmake; edit that, not this file.
#include "version.hpp"

namespace corvax::cli {

const char* version_text() { return "@text@"; }

}  // namespace corvax::cli
]==])
file(CONFIGURE OUTPUT ${TEXT_OUT} @ONLY CONTENT "@text@\n@deb@\n")
