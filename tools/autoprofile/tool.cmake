# autoprofile: builds a device noise profile file from one frame, the way the
# editing window's automatic profiling does, without the window.
add_executable(autoprofile ${CMAKE_CURRENT_LIST_DIR}/autoprofile_main.cpp)
# The stand-in host's library lends it the frame reading with its reasons in words.
target_link_libraries(autoprofile PRIVATE engine hostsim)
vv_engine_flags(autoprofile)
