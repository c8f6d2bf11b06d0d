# The workflow tests: the real editing window opened through the editor
# opener from the stand-in host (the entry function in-process, the plug-in's
# path for the shared render fixtures), driven only through input events.
# One program over the folder's files, label "workflow", run at
# QT_SCALE_FACTOR 1 and 2. The opener brings up the application object
# itself, so the program has the plain test main.
file(GLOB vv_workflow_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
vv_test_program(workflow_tests workflow SOURCES ${vv_workflow_sources}
  LIBS hostsim host ui_window Qt5::Test Qt5::Network BOTH_DENSITIES ENV "QT_QPA_PLATFORM=offscreen")
if(TARGET workflow_tests)
  target_compile_definitions(workflow_tests PRIVATE VV_PLUGIN_PATH="$<TARGET_FILE:vornvideo_plugin>")
  add_dependencies(workflow_tests vornvideo_plugin)
endif()
