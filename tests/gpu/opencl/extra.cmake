# The OpenCL device tests. They run on PoCL (OpenCL on the processor) with
# the test kernel module packed by tools/kernelpack, and keep PoCL's program
# cache in the build tree so that later runs skip the kernel compiler.
# Labels: "opencl" for the tests that need the OpenCL loader and PoCL, "gpu"
# for the rest.
set(VV_OPENCL_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VV_POCL_CACHE ${CMAKE_BINARY_DIR}/pocl-cache)
vv_pack_kernel_images(${CMAKE_CURRENT_BINARY_DIR}/opencl_test_module_image.cpp
  IMAGES openCLTestModuleImage ${VV_OPENCL_TEST_DIR}/opencl_test_module.cl)
add_library(vv_opencl_test_support STATIC
  ${VV_OPENCL_TEST_DIR}/opencl_test_support.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/opencl_test_module_image.cpp)
target_link_libraries(vv_opencl_test_support PUBLIC vv_test_support engine gpu_device)
vv_engine_flags(vv_opencl_test_support)

file(GLOB VV_OPENCL_TESTS CONFIGURE_DEPENDS ${VV_OPENCL_TEST_DIR}/*_test.cpp)
foreach(src ${VV_OPENCL_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE vv_opencl_test_support)
  vv_engine_flags(${name})
  set(label opencl)
  if(name STREQUAL "opencl_texts_test")
    set(label gpu)
  endif()
  vv_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${label}" TIMEOUT 900 ENVIRONMENT "POCL_CACHE_DIR=${VV_POCL_CACHE}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()
