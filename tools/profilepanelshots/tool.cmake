# profilepanelshots: the noise profile page's side panels (both editor modes,
# a colour and a grey frame, an engine-built profile) and the profile viewer
# with and without its sample (scripts/screenshots profile-panels and
# profile-viewer run it under xvfb-run).
add_executable(profilepanelshots ${CMAKE_CURRENT_LIST_DIR}/profilepanelshots_main.cpp)
target_include_directories(profilepanelshots PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(profilepanelshots PRIVATE ui_window resources Qt5::Widgets)
vv_engine_flags(profilepanelshots)
