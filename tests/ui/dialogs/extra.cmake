# The auxiliary dialogs (About, preset description, link fallback, processing
# skipped): one program over the files of aux/, run at QT_SCALE_FACTOR 1 and
# 2 like the other widget tests. It links the host for its About command.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
file(GLOB vv_aux_dialog_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/aux/*.cpp)
add_executable(aux_dialogs_tests ${vv_aux_dialog_sources})
target_link_libraries(aux_dialogs_tests PRIVATE vv_widget_test_support ui_aux_dialogs host Qt5::Test)
vv_warnings(aux_dialogs_tests)
vv_discover_tests(aux_dialogs_tests TEST_LIST aux_dialogs_tests_normal
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "dialogs" TIMEOUT 300 ENVIRONMENT "QT_SCALE_FACTOR=1"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
vv_discover_tests(aux_dialogs_tests TEST_LIST aux_dialogs_tests_double TEST_SUFFIX ".x2"
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "dialogs" TIMEOUT 300 ENVIRONMENT "QT_SCALE_FACTOR=2"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# The Preferences dialog, its Performance tab, the GPU troubleshooting and
# the best combination dialogs: one program over the files of preferences/,
# with the device layer's stand-in devices, PoCL's OpenCL device, scripted
# benchmarks and a loopback update server, at QT_SCALE_FACTOR 1 and 2.
file(GLOB vv_options_dialog_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/preferences/*.cpp)
add_executable(options_dialog_tests ${vv_options_dialog_sources})
target_link_libraries(options_dialog_tests PRIVATE vv_widget_test_support ui_preferences gpu_device Qt5::Test)
vv_engine_flags(options_dialog_tests)
vv_discover_tests(options_dialog_tests TEST_LIST options_dialog_tests_normal
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "dialogs" TIMEOUT 300 ENVIRONMENT "QT_SCALE_FACTOR=1;POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
vv_discover_tests(options_dialog_tests TEST_LIST options_dialog_tests_double TEST_SUFFIX ".x2"
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "dialogs" TIMEOUT 300 ENVIRONMENT "QT_SCALE_FACTOR=2;POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/preferences/stand_in_devices.cpp
  PROPERTIES COMPILE_DEFINITIONS QT_NO_KEYWORDS)
