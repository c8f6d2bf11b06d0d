# The main filter and block-matching kernel sets' tests. On PoCL ("opencl"
# label): the kernels through their front ends against the processor twins,
# the device block-matching filter against the processor filter, the sets'
# OpenCL machinery; over the stand-in CUDA driver and recording sets ("gpu"
# label): the CUDA sets, the front ends' launch shapes and choices; the
# build tests read the built images.
set(VV_FILTER_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB VV_FILTER_TESTS CONFIGURE_DEPENDS ${VV_FILTER_TEST_DIR}/*_test.cpp)
foreach(src ${VV_FILTER_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE vv_opencl_test_support kernelpack_core)
  vv_engine_flags(${name})
  set(label gpu)
  set(environment "POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache")
  if(name MATCHES "_opencl_test$")
    set(label opencl)
  endif()
  target_compile_definitions(${name} PRIVATE VV_KERNEL_OUT="${CMAKE_BINARY_DIR}/kernels")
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
