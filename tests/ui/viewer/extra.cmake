# The viewer tests watch signals with QtTest's
# QSignalSpy.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
file(GLOB vv_widget_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(src ${vv_widget_test_sources})
  get_filename_component(name ${src} NAME_WE)
  target_link_libraries(${name} PRIVATE Qt5::Test)
endforeach()
