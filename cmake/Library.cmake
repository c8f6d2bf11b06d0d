# A static library from every .cpp in the given folders. A library whose
# folders hold no sources yet still builds (from one empty file), so later
# work only adds files.
function(vv_glob_library name)
  set(sources)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    if(NOT EXISTS ${empty})
      file(WRITE ${empty} "// no sources yet\n")
    endif()
    set(sources ${empty})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# Qt's test library defines QT_TESTCASE_BUILDDIR, the build folder (for
# QFINDTESTDATA, which nothing here uses); without it the compile commands
# hold no folder, and the compiler cache serves a tree elsewhere.
function(vv_qt_test_without_build_folder)
  get_target_property(definitions Qt5::Test INTERFACE_COMPILE_DEFINITIONS)
  list(FILTER definitions EXCLUDE REGEX "^QT_TESTCASE_BUILDDIR=")
  set_target_properties(Qt5::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${definitions}")
endfunction()
