# The kernel image test also unpacks an image packed at build time by
# tools/kernelpack (one of the device layer's own sources stands in for a
# kernel image), and packs images in process.
set(VV_PACKED_SAMPLE ${PROJECT_SOURCE_DIR}/gpu/device/gpu_kernel_image.cpp)
vv_pack_kernel_images(${CMAKE_CURRENT_BINARY_DIR}/packed_sample_image.cpp IMAGES packedSampleImage ${VV_PACKED_SAMPLE})
vv_test_program_of(program gpu_kernel_image_test)
if(program)
  target_sources(${program} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/packed_sample_image.cpp)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/packed_sample_image.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_compile_definitions(${program} PRIVATE VV_PACKED_SAMPLE_PATH="${VV_PACKED_SAMPLE}")
  target_link_libraries(${program} PRIVATE kernelpack_core)
endif()

# The CUDA device tests run over the stand-in driver (tools/cudastandin),
# whose path they get as VV_CUDA_STANDIN_PATH and whose control calls they link.
if(VV_WITH_CUDA)
  foreach(test cuda_api_test cuda_failure_table_test cuda_driver_setting_test)
    vv_test_program_of(program ${test})
    if(program)
      target_link_libraries(${program} PRIVATE vvcudastandin)
      target_compile_definitions(${program} PRIVATE VV_CUDA_STANDIN_PATH="$<TARGET_FILE:vvcudastandin>")
    endif()
  endforeach()
endif()
