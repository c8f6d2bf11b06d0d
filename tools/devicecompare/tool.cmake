# devicecompare: renders a clip through the stand-in host on the processor
# and on PoCL's OpenCL device and reports how far the renders lie apart,
# along the tile grids and away from them.
add_executable(devicecompare ${CMAKE_CURRENT_LIST_DIR}/devicecompare_main.cpp)
target_link_libraries(devicecompare PRIVATE hostsim host)
vv_warnings(devicecompare)
