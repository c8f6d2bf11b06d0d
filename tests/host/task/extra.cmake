# The lock test beside the host's own render needs the host layer and the
# stand-in host (it drives the entry function in-process; the plug-in's
# path only completes the shared render fixtures).
if(TARGET editor_render_locks_test)
  target_link_libraries(editor_render_locks_test PRIVATE host hostsim)
  target_compile_definitions(editor_render_locks_test PRIVATE VV_PLUGIN_PATH="$<TARGET_FILE:vornvideo_plugin>")
  add_dependencies(editor_render_locks_test vornvideo_plugin)
endif()
