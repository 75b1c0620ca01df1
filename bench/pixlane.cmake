# The image primitives beside OpenCV imgproc and beside memcpy.
# Debian's OpenCV module packages ship neither a CMake config nor a .pc file.
find_path(PIXLANE_BENCH_OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4)
find_library(PIXLANE_BENCH_OPENCV_CORE opencv_core)
find_library(PIXLANE_BENCH_OPENCV_IMGPROC opencv_imgproc)

if(PIXLANE_BENCH_OPENCV_INCLUDE AND PIXLANE_BENCH_OPENCV_CORE AND PIXLANE_BENCH_OPENCV_IMGPROC)
  add_executable(pixlane_bench ${CMAKE_CURRENT_LIST_DIR}/pixlane_bench.cpp)
  target_include_directories(pixlane_bench SYSTEM PRIVATE ${PIXLANE_BENCH_OPENCV_INCLUDE})
  target_link_libraries(pixlane_bench PRIVATE pixlane benchmark::benchmark
                        ${PIXLANE_BENCH_OPENCV_IMGPROC} ${PIXLANE_BENCH_OPENCV_CORE})
  orlund_warnings(pixlane_bench)
else()
  message(STATUS "OpenCV imgproc not found: image primitive benchmarks are not built")
endif()
