# The engine's device tile passes on PoCL ("opencl" label) and over the
# stand-in CUDA driver ("gpu" label): spatial and
# temporal passes against the processor, their per-tile fall-back, and the
# device twins of the pass building blocks; PoCL's program cache stays in
# the build tree.
set(VV_PASS_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB VV_PASS_TESTS CONFIGURE_DEPENDS ${VV_PASS_TEST_DIR}/*_test.cpp)
foreach(src ${VV_PASS_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE vv_opencl_test_support kernelpack_core)
  vv_engine_flags(${name})
  if(name STREQUAL "best_combination_search_opencl_test")
    # The speed benchmark's search (ui/dialogs/benchmark) on PoCL.
    target_link_libraries(${name} PRIVATE speed_benchmark)
  endif()
  set(label opencl)
  if(name MATCHES "_cuda_test$")
    # Over the stand-in CUDA driver (tools/cudastandin).
    set(label gpu)
    if(VV_WITH_CUDA)
      target_link_libraries(${name} PRIVATE vvcudastandin)
      target_compile_definitions(${name} PRIVATE VV_CUDA_STANDIN_PATH="$<TARGET_FILE:vvcudastandin>")
    endif()
  endif()
  vv_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${label}" TIMEOUT 900 ENVIRONMENT "POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()
