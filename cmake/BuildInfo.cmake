# The version and the commit a build comes from, for the About box: a header
# written at every build (only when its text changes, so nothing rebuilds
# for nothing) by buildinfo_write.cmake.
set(RAVOK_VERSION 0.1.0)
set(RAVOK_BUILDINFO_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_target(ravok_buildinfo
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${RAVOK_VERSION}
          -DOUTPUT=${RAVOK_BUILDINFO_DIR}/ravok_build.h -P ${PROJECT_SOURCE_DIR}/cmake/buildinfo_write.cmake
  BYPRODUCTS ${RAVOK_BUILDINFO_DIR}/ravok_build.h
  COMMENT "Noting the commit of this build"
  VERBATIM)
