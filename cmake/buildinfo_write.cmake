# cmake -DSOURCE_DIR=... -DVERSION=... -DOUTPUT=... -P buildinfo_write.cmake
# The commit is what git describes the checkout as ("-dirty" when it has
# changes); outside a git checkout, or without git, it is "unknown".
set(commit unknown)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --dirty --abbrev=12
                  OUTPUT_VARIABLE described RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND described MATCHES "^[0-9A-Za-z._+-]+$")
    set(commit ${described})
  endif()
endif()
set(text "// Written by cmake/buildinfo_write.cmake at build time.\n#pragma once\n#define RAVOK_VERSION \"${VERSION}\"\n#define RAVOK_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
