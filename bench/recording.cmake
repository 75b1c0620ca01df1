# Movie writing and JPEG encoding, each beside its peer measured in the same
# run: a raw write(2) of the same bytes to the same file system, the grey
# JPEG for the Bayer ones, and OpenCV's bilinear demosaicing when present.
find_package(benchmark REQUIRED)
# Debian's OpenCV module packages ship neither a CMake config nor a .pc file.
find_path(RECORDING_BENCH_OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4)
find_library(RECORDING_BENCH_OPENCV_CORE opencv_core)
find_library(RECORDING_BENCH_OPENCV_IMGPROC opencv_imgproc)

add_executable(recording_bench ${CMAKE_CURRENT_LIST_DIR}/recording_bench.cpp)
target_link_libraries(recording_bench PRIVATE zmv frame-jpeg benchmark::benchmark)
if(RECORDING_BENCH_OPENCV_INCLUDE AND RECORDING_BENCH_OPENCV_CORE AND RECORDING_BENCH_OPENCV_IMGPROC)
  target_compile_definitions(recording_bench PRIVATE RECORDING_BENCH_OPENCV=1)
  target_include_directories(recording_bench SYSTEM PRIVATE ${RECORDING_BENCH_OPENCV_INCLUDE})
  target_link_libraries(recording_bench PRIVATE
    ${RECORDING_BENCH_OPENCV_IMGPROC} ${RECORDING_BENCH_OPENCV_CORE})
endif()
orlund_warnings(recording_bench)
