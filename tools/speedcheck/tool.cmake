# speed_check: the speed benchmark from the command line (measurements and
# the best combination search), optionally on stand-in graphics devices.
add_executable(speed_check ${CMAKE_CURRENT_LIST_DIR}/speed_check_main.cpp)
target_link_libraries(speed_check PRIVATE speed_benchmark)
vv_engine_flags(speed_check)
