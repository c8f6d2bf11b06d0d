# profileshots: the noise profile page of the real editing window on a
# generated clip: a small selection with its hint, the area Auto Profile
# finds, both editor modes and the context menu (scripts/screenshots
# profile-page runs it under xvfb-run).
add_executable(profileshots ${CMAKE_CURRENT_LIST_DIR}/profileshots_main.cpp)
target_include_directories(profileshots PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(profileshots PRIVATE ui_window resources Qt5::Widgets)
vv_engine_flags(profileshots)
