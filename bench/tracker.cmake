# The tracker's whole frame beside the same pipeline built from OpenCV calls
# and beside memcpy of the frame.
if(TARGET bench_opencv)
  add_executable(tracker_bench ${CMAKE_CURRENT_LIST_DIR}/tracker_bench.cpp)
  target_link_libraries(tracker_bench PRIVATE tessory benchmark::benchmark bench_opencv)
  orlund_warnings(tracker_bench)
endif()
