# The workflow tests: the real editing window opened through the editor
# opener from the stand-in host (the entry function in-process, the plug-in's
# path for the shared render fixtures), driven only through input events.
# One program over the folder's files, label "workflow", run at
# QT_SCALE_FACTOR 1 and 2. The opener brings up the application object
# itself, so the program has the plain test main.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
file(GLOB vv_workflow_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
add_executable(workflow_tests ${vv_workflow_sources})
target_link_libraries(workflow_tests PRIVATE vv_test_support hostsim host ui_window Qt5::Test)
target_compile_definitions(workflow_tests PRIVATE VV_PLUGIN_PATH="$<TARGET_FILE:vornvideo_plugin>")
add_dependencies(workflow_tests vornvideo_plugin)
vv_engine_flags(workflow_tests)
vv_discover_tests(workflow_tests TEST_LIST workflow_tests_normal
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "workflow" TIMEOUT 900 ENVIRONMENT "QT_SCALE_FACTOR=1;QT_QPA_PLATFORM=offscreen"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
vv_discover_tests(workflow_tests TEST_LIST workflow_tests_double TEST_SUFFIX ".x2"
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "workflow" TIMEOUT 900 ENVIRONMENT "QT_SCALE_FACTOR=2;QT_QPA_PLATFORM=offscreen"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
