# Frame streaming to browsers beside TurboJPEG encoding the same frame alone.
find_package(benchmark REQUIRED)

add_executable(framewire_bench ${CMAKE_CURRENT_LIST_DIR}/framewire_bench.cpp)
target_link_libraries(framewire_bench PRIVATE framewire frame-jpeg benchmark::benchmark)
orlund_warnings(framewire_bench)
