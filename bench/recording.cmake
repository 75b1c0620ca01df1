# Movie writing and JPEG encoding, each beside its peer measured in the same
# run: a raw write(2) of the same bytes to the same file system, the grey
# JPEG for the Bayer ones, and OpenCV's bilinear demosaicing when present.
find_package(benchmark REQUIRED)

add_executable(recording_bench ${CMAKE_CURRENT_LIST_DIR}/recording_bench.cpp)
target_link_libraries(recording_bench PRIVATE zmv frame-jpeg benchmark::benchmark)
if(TARGET bench_opencv)
  target_compile_definitions(recording_bench PRIVATE RECORDING_BENCH_OPENCV=1)
  target_link_libraries(recording_bench PRIVATE bench_opencv)
endif()
orlund_warnings(recording_bench)
