# The auxiliary dialogs (About, preset description, link fallback, processing
# skipped): one program over the files of aux/, run at QT_SCALE_FACTOR 1 and
# 2 like the other widget tests. It links the host for its About command.
file(GLOB vv_aux_dialog_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/aux/*.cpp)
vv_test_program(aux_dialogs_tests dialogs SOURCES ${vv_aux_dialog_sources}
  LIBS ui_aux_dialogs host Qt5::Test KIND widget TIMEOUT 300)

# The Preferences dialog, its Performance tab, the GPU troubleshooting and
# the best combination dialogs: one program over the files of preferences/,
# with the device layer's stand-in devices, PoCL's OpenCL device, scripted
# benchmarks and a loopback update server, at QT_SCALE_FACTOR 1 and 2.
file(GLOB vv_options_dialog_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/preferences/*.cpp)
vv_test_program(options_dialog_tests dialogs SOURCES ${vv_options_dialog_sources}
  LIBS ui_preferences gpu_device Qt5::Test KIND widget TIMEOUT 300
  ENV "${VV_POCL_TEST_ENV}")
# The device manager has a member named slots, which Qt's keyword macros
# would rename: the files that include it take it before any Qt header (so
# without the precompiled Qt headers, and apart from the program's batch),
# and the stand-in devices compile without the keywords.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/preferences/stand_in_devices.cpp
  PROPERTIES COMPILE_DEFINITIONS QT_NO_KEYWORDS SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/preferences/best_combination_pocl_test.cpp
  PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)

# The options test takes the device manager before any Qt header too.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/vorn_video_options_test.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
