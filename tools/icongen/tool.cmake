# icongen: draws the interface's icons at build time (resources/CMakeLists.txt runs it).
file(GLOB VV_ICONGEN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(icongen ${VV_ICONGEN_SOURCES})
target_include_directories(icongen PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(icongen PRIVATE Qt5::Gui)
vv_warnings(icongen)
