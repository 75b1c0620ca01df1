# The build revision (40 lowercase hex digits) is taken from git at every
# build, not at configure time, so a commit without reconfiguring still
# changes it. The header is rewritten only when the revision changes.
set(ORLUND_REVISION_HEADER ${CMAKE_BINARY_DIR}/generated/orlund_build_revision.hpp)
add_custom_target(orlund_revision_header
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DOUT=${ORLUND_REVISION_HEADER}
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteRevision.cmake
  BYPRODUCTS ${ORLUND_REVISION_HEADER}
  COMMENT "Reading the build revision from git")
add_library(orlund_build_revision INTERFACE)
target_include_directories(orlund_build_revision INTERFACE ${CMAKE_BINARY_DIR}/generated)
add_dependencies(orlund_build_revision orlund_revision_header)
