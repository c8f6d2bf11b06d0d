# The stand-in CUDA driver for the device tests: a shared library with the
# driver entry points the device layer loads at run time, over devices
# simulated in host memory. Tests load it through VV_CUDA_DRIVER or
# loadCudaDriverFrom, and link it for its control calls.
if(VV_WITH_CUDA)
  add_library(vvcudastandin SHARED ${CMAKE_CURRENT_LIST_DIR}/cuda_standin.cpp)
  target_include_directories(vvcudastandin PRIVATE ${PROJECT_SOURCE_DIR})
  target_include_directories(vvcudastandin SYSTEM PRIVATE ${VV_CUDA_INCLUDE_DIR})
  target_link_libraries(vvcudastandin PRIVATE Threads::Threads)
  set_target_properties(vvcudastandin PROPERTIES CXX_VISIBILITY_PRESET hidden)
  vv_warnings(vvcudastandin)
endif()
