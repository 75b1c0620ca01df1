# Finding a target's logger on a per-frame path: kept once, or looked up.
add_executable(log_bench ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp)
target_link_libraries(log_bench PRIVATE errors benchmark::benchmark)
orlund_warnings(log_bench)
