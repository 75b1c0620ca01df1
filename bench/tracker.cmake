# The tracker's benchmark: a whole frame through the tracker, beside the same
# pipeline built from OpenCV calls and beside a memcpy of the frame. Included
# from bench/CMakeLists.txt once Google Benchmark and OpenCV are found there.
if(TARGET benchmark::benchmark AND ORLUND_OPENCV_INCLUDE AND ORLUND_OPENCV_CORE
   AND ORLUND_OPENCV_IMGPROC)
  add_executable(tracker_bench ${CMAKE_CURRENT_LIST_DIR}/tracker_bench.cpp)
  target_include_directories(tracker_bench SYSTEM PRIVATE ${ORLUND_OPENCV_INCLUDE})
  target_link_libraries(tracker_bench PRIVATE tessory benchmark::benchmark
                        ${ORLUND_OPENCV_IMGPROC} ${ORLUND_OPENCV_CORE})
  orlund_warnings(tracker_bench)
endif()
