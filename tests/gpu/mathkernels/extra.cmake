# The math kernel set's tests. On PoCL ("opencl" label): the kernels against
# their processor twins, the set's OpenCL machinery and the plane transfer;
# over the stand-in CUDA driver and fakes ("gpu" label): the CUDA set, the
# recorded transfer sequences; the build test reads the built images.
vv_device_test_folder(${CMAKE_CURRENT_LIST_DIR})
