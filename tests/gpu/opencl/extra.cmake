# The OpenCL device tests. They run on PoCL (OpenCL on the processor) with
# the test kernel module packed by tools/kernelpack, in PoCL's test
# environment (VV_POCL_TEST_ENV: its program cache in the build tree).
# Labels: "opencl" for the tests that need the OpenCL loader and PoCL, "gpu"
# for the rest.
set(VV_OPENCL_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
vv_pack_kernel_images(${CMAKE_CURRENT_BINARY_DIR}/opencl_test_module_image.cpp
  IMAGES openCLTestModuleImage ${VV_OPENCL_TEST_DIR}/opencl_test_module.cl)
add_library(vv_opencl_test_support STATIC
  ${VV_OPENCL_TEST_DIR}/opencl_test_support.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/opencl_test_module_image.cpp)
target_link_libraries(vv_opencl_test_support PUBLIC vv_test_support engine gpu_device)
vv_engine_flags(vv_opencl_test_support)

file(GLOB VV_OPENCL_TESTS CONFIGURE_DEPENDS ${VV_OPENCL_TEST_DIR}/*_test.cpp)
set(vv_opencl_texts ${VV_OPENCL_TESTS})
list(FILTER vv_opencl_texts INCLUDE REGEX "/opencl_texts_test\\.cpp$")
list(FILTER VV_OPENCL_TESTS EXCLUDE REGEX "/opencl_texts_test\\.cpp$")
vv_test_folder_program(opencl ${VV_OPENCL_TEST_DIR} PROGRAM gpu_opencl_tests SOURCES ${VV_OPENCL_TESTS}
  LIBS vv_opencl_test_support ENV "${VV_POCL_TEST_ENV}")
vv_test_folder_program(gpu ${VV_OPENCL_TEST_DIR} PROGRAM gpu_opencl_texts_tests SOURCES ${vv_opencl_texts}
  LIBS vv_opencl_test_support ENV "${VV_POCL_TEST_ENV}")
