# The simulated camera's own cost: drawing a frame beside a memcpy of it, and
# the frames per second the stand-in library produces with a consumer that
# only gives buffers back. Linked to the stand-in itself (found through the
# build tree's run path), never to the real library.
add_executable(dc1394_sim_bench ${CMAKE_CURRENT_LIST_DIR}/dc1394_sim_bench.cpp)
target_link_libraries(dc1394_sim_bench PRIVATE dc1394-sim-frames dc1394-sim benchmark::benchmark)
orlund_warnings(dc1394_sim_bench)
