# The auxiliary dialogs (About, preset description, link fallback, processing
# skipped): one program over the files of aux/, run at QT_SCALE_FACTOR 1 and
# 2 like the other widget tests. It links the host for its About command.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
file(GLOB vv_aux_dialog_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/aux/*.cpp)
add_executable(aux_dialogs_tests ${vv_aux_dialog_sources})
target_link_libraries(aux_dialogs_tests PRIVATE vv_widget_test_support ui_aux_dialogs host Qt5::Test)
vv_warnings(aux_dialogs_tests)
gtest_discover_tests(aux_dialogs_tests TEST_LIST aux_dialogs_tests_normal
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "dialogs" TIMEOUT 300 ENVIRONMENT "QT_SCALE_FACTOR=1"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
gtest_discover_tests(aux_dialogs_tests TEST_LIST aux_dialogs_tests_double TEST_SUFFIX ".x2"
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "dialogs" TIMEOUT 300 ENVIRONMENT "QT_SCALE_FACTOR=2"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
