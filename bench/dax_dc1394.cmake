# The camera's capture path against the stand-in library, beside a plain
# memcpy of the same bytes, and the highest frame rate the frame stream keeps
# up with. The program restarts itself with the stand-in first in the library
# search path, so it runs the same from scripts/bench as by hand.
find_package(benchmark REQUIRED)
add_executable(dax_dc1394_bench ${CMAKE_CURRENT_LIST_DIR}/dax_dc1394_bench.cpp)
target_link_libraries(dax_dc1394_bench PRIVATE dax-dc1394 benchmark::benchmark ${CMAKE_DL_LIBS})
target_compile_definitions(dax_dc1394_bench PRIVATE DC1394_SIM_DIR="${ORLUND_DC1394_SIM_DIR}")
add_dependencies(dax_dc1394_bench dc1394-sim)
orlund_warnings(dax_dc1394_bench)
# libstdc++ 12's <regex> trips -Wmaybe-uninitialized under the sanitizer
# builds' -O1; the filter really is a regular expression, so keep <regex>.
target_compile_options(dax_dc1394_bench PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
