# The engine's device tile passes on PoCL ("opencl" label) and over the
# stand-in CUDA driver ("gpu" label): spatial and
# temporal passes against the processor, their per-tile fall-back, and the
# device twins of the pass building blocks; PoCL's program cache stays in
# the build tree.
vv_device_test_folder(${CMAKE_CURRENT_LIST_DIR})
# The speed benchmark's search (ui/dialogs/benchmark) on PoCL.
vv_test_program_of(program best_combination_search_opencl_test)
if(program)
  target_link_libraries(${program} PRIVATE speed_benchmark)
endif()
