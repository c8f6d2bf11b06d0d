# The paths the demo's tests run: the script itself, the real plug-in, the
# stand-in host's probe effect and the hostsim and autoprofile programs of
# this build.
vv_test_program_of(program denoise_demo_test)
if(program)
  target_compile_definitions(${program} PRIVATE
    VV_DEMO_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/denoise-demo"
    VV_HOSTSIM_PROGRAM="$<TARGET_FILE:hostsim_cli>"
    VV_PLUGIN_PATH="$<TARGET_FILE:vornvideo_plugin>"
    VV_AUTOPROFILE_PROGRAM="$<TARGET_FILE:autoprofile>"
    VV_PROBE_PLUGIN_PATH="$<TARGET_FILE:hostsim_probe_plugin>")
  add_dependencies(${program} hostsim_cli vornvideo_plugin autoprofile hostsim_probe_plugin)
endif()
