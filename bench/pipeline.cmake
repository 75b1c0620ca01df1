# The program's frame pipeline on the stand-in camera: forwarding task,
# frame-processing thread with detection and CSV saving, frame streaming.
# Restarts itself with the stand-in first in the library search path.
find_package(benchmark REQUIRED)
add_executable(pipeline_bench ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp)
target_link_libraries(pipeline_bench PRIVATE orlund_lib dax-dc1394 framewire kiv-backend tessory runtime errors
                                             shared-types velmora dax spdlog::spdlog ${CMAKE_DL_LIBS})
target_compile_definitions(pipeline_bench PRIVATE DC1394_SIM_DIR="${ORLUND_DC1394_SIM_DIR}")
add_dependencies(pipeline_bench dc1394-sim)
orlund_warnings(pipeline_bench)
target_compile_options(pipeline_bench PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
