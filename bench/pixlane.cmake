# The image primitives beside OpenCV imgproc and beside memcpy.
if(TARGET bench_opencv)
  add_executable(pixlane_bench ${CMAKE_CURRENT_LIST_DIR}/pixlane_bench.cpp)
  target_link_libraries(pixlane_bench PRIVATE pixlane benchmark::benchmark bench_opencv)
  orlund_warnings(pixlane_bench)
endif()
