# workflowshots: the real editing window driven through a user's steps by
# input events (a selection drag, profiling, Auto Profile, a slider move and
# its undo, saving and loading a preset, the Slow Shutter group, Apply), a
# picture after each step
# (scripts/screenshots workflow runs it under xvfb-run).
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
vv_qt_test_without_build_folder()
add_executable(workflowshots ${CMAKE_CURRENT_LIST_DIR}/workflowshots_main.cpp)
target_include_directories(workflowshots PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(workflowshots PRIVATE ui_window resources Qt5::Widgets Qt5::Test)
vv_engine_flags(workflowshots)
