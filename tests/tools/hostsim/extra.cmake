# The probe effect as a plug-in for the stand-in host's own tests, and the
# paths of it, of the real plug-in and of the hostsim and autoprofile
# programs for the tests that load or run them.
add_library(hostsim_probe_plugin SHARED ${CMAKE_CURRENT_LIST_DIR}/plugin/probe_plugin.cpp)
target_link_libraries(hostsim_probe_plugin PRIVATE hostapi)
set_target_properties(hostsim_probe_plugin PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON PREFIX "")
vv_warnings(hostsim_probe_plugin)

vv_test_program_of(program hostsim_program_test)
if(program)
  target_compile_definitions(${program} PRIVATE
    VV_PROBE_PLUGIN_PATH="$<TARGET_FILE:hostsim_probe_plugin>"
    VV_HOSTSIM_PROGRAM="$<TARGET_FILE:hostsim_cli>"
    VV_PLUGIN_PATH="$<TARGET_FILE:vornvideo_plugin>"
    VV_AUTOPROFILE_PROGRAM="$<TARGET_FILE:autoprofile>")
  add_dependencies(${program} hostsim_probe_plugin hostsim_cli vornvideo_plugin autoprofile)
endif()

# The stand-in host and the profile tool once more, with a fault hook on the
# engine allocator that the environment sets (faults/allocation_faults.cpp),
# for the tests of how a run that runs out of memory ends.
add_executable(hostsim_faults ${CMAKE_CURRENT_LIST_DIR}/faults/allocation_faults.cpp)
target_link_libraries(hostsim_faults PRIVATE hostsim_cli_objects)
vv_warnings(hostsim_faults)
add_executable(autoprofile_faults ${PROJECT_SOURCE_DIR}/tools/autoprofile/autoprofile_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/allocation_faults.cpp)
target_link_libraries(autoprofile_faults PRIVATE engine hostsim)
vv_engine_flags(autoprofile_faults)
if(program)
  target_compile_definitions(${program} PRIVATE
    VV_HOSTSIM_FAULTS_PROGRAM="$<TARGET_FILE:hostsim_faults>"
    VV_AUTOPROFILE_FAULTS_PROGRAM="$<TARGET_FILE:autoprofile_faults>")
  add_dependencies(${program} hostsim_faults autoprofile_faults)
endif()
