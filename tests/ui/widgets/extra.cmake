# The widget tests drive the controls with QtTest's mouse and key helpers and
# QSignalSpy.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
file(GLOB vv_widget_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(src ${vv_widget_test_sources})
  get_filename_component(name ${src} NAME_WE)
  target_link_libraries(${name} PRIVATE Qt5::Test)
endforeach()
# The thumbnail strip draws with the viewer's drawer.
if(TARGET frame_thumbs_test)
  target_link_libraries(frame_thumbs_test PRIVATE ui_viewer)
endif()
