# widgetgallery: builds the interface's widgets in their states, in both looks,
# and saves screenshots of them (scripts/screenshots runs it under xvfb-run).
# Each widget issue adds a page file here.
file(GLOB VV_GALLERY_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(widgetgallery ${VV_GALLERY_SOURCES})
target_include_directories(widgetgallery PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(widgetgallery PRIVATE ui_aux_dialogs ui_preferences ui_editor ui_widgets ui_viewer update_dialog resources Qt5::Widgets)
vv_warnings(widgetgallery)
