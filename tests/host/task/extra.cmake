# The lock test beside the host's own render needs the host layer and the
# stand-in host (it drives the entry function in-process; the plug-in's
# path only completes the shared render fixtures).
vv_test_program_of(program editor_render_locks_test)
if(program)
  target_link_libraries(${program} PRIVATE host hostsim)
  target_compile_definitions(${program} PRIVATE VV_PLUGIN_PATH="$<TARGET_FILE:vornvideo_plugin>")
  add_dependencies(${program} vornvideo_plugin)
endif()

# The thread checker's suppressions for Qt, once for the program.
vv_folder_program(program ${CMAKE_CURRENT_LIST_DIR})
if(TARGET ${program})
  target_sources(${program} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tsan_qt_suppressions.cpp)
endif()
