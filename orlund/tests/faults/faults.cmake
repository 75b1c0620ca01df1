# The whole program against a failing camera and a failing disk, as a
# subprocess on the simulated camera.
file(GLOB orlund_fault_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
orlund_test(orlund_fault_tests LABEL integration SOURCES ${orlund_fault_tests} DEPS testkit)
target_include_directories(orlund_fault_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../integration)
target_compile_definitions(orlund_fault_tests PRIVATE ORLUND_EXE="$<TARGET_FILE:orlund>")
add_dependencies(orlund_fault_tests orlund dc1394-sim)
