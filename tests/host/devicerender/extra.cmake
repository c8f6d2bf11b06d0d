# The real plug-in through the stand-in host with PoCL's device enabled in
# its Settings.ini ("opencl" label: PoCL stays out of the sanitizer runs).
file(GLOB VV_DEVICE_RENDER_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(src ${VV_DEVICE_RENDER_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE vv_test_support hostsim host)
  target_compile_definitions(${name} PRIVATE VV_PLUGIN_PATH="$<TARGET_FILE:vornvideo_plugin>")
  add_dependencies(${name} vornvideo_plugin)
  vv_engine_flags(${name})
  vv_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "opencl" TIMEOUT 900 ENVIRONMENT "POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()
