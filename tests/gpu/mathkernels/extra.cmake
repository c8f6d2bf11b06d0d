# The math kernel set's tests. On PoCL ("opencl" label): the kernels against
# their processor twins, the set's OpenCL machinery and the plane transfer;
# over the stand-in CUDA driver and fakes ("gpu" label): the CUDA set, the
# recorded transfer sequences; the build test reads the built images.
set(VV_MATH_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VV_KERNEL_OUT ${CMAKE_BINARY_DIR}/kernels)
file(GLOB VV_MATH_TESTS CONFIGURE_DEPENDS ${VV_MATH_TEST_DIR}/*_test.cpp)
foreach(src ${VV_MATH_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE vv_opencl_test_support kernelpack_core)
  vv_engine_flags(${name})
  set(label gpu)
  # (this file is read before tests/gpu/opencl/extra.cmake: the same cache folder by name)
  set(environment "POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache")
  if(name MATCHES "_opencl_test$")
    set(label opencl)
  endif()
  target_compile_definitions(${name} PRIVATE VV_KERNEL_OUT="${VV_KERNEL_OUT}")
  if(VV_WITH_CUDA AND name MATCHES "_cuda_test$")
    target_link_libraries(${name} PRIVATE vvcudastandin)
    target_compile_definitions(${name} PRIVATE VV_CUDA_STANDIN_PATH="$<TARGET_FILE:vvcudastandin>")
  endif()
  if(VV_NVCC)
    target_compile_definitions(${name} PRIVATE VV_HAVE_CUDA_IMAGES=1)
  endif()
  vv_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${label}" TIMEOUT 900 ENVIRONMENT "${environment}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()
