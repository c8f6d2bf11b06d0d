# editorshots: opens the real editing window on a clip of image frames and
# its noise profile, waits for the filtered preview and saves screenshots of
# the window in both looks (scripts/screenshots editor runs it under xvfb-run).
add_executable(editorshots ${CMAKE_CURRENT_LIST_DIR}/editorshots_main.cpp)
target_include_directories(editorshots PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(editorshots PRIVATE ui_window resources Qt5::Widgets)
vv_engine_flags(editorshots)
