# The tracker's whole frame beside the same pipeline built from OpenCV calls
# and beside memcpy of the frame.
# Debian's OpenCV module packages ship neither a CMake config nor a .pc file.
find_path(TRACKER_BENCH_OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4)
find_library(TRACKER_BENCH_OPENCV_CORE opencv_core)
find_library(TRACKER_BENCH_OPENCV_IMGPROC opencv_imgproc)

if(TRACKER_BENCH_OPENCV_INCLUDE AND TRACKER_BENCH_OPENCV_CORE AND TRACKER_BENCH_OPENCV_IMGPROC)
  add_executable(tracker_bench ${CMAKE_CURRENT_LIST_DIR}/tracker_bench.cpp)
  target_include_directories(tracker_bench SYSTEM PRIVATE ${TRACKER_BENCH_OPENCV_INCLUDE})
  target_link_libraries(tracker_bench PRIVATE tessory benchmark::benchmark
                        ${TRACKER_BENCH_OPENCV_IMGPROC} ${TRACKER_BENCH_OPENCV_CORE})
  orlund_warnings(tracker_bench)
else()
  message(STATUS "OpenCV imgproc not found: tracker benchmarks are not built")
endif()
