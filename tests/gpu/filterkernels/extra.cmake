# The main filter and block-matching kernel sets' tests. On PoCL ("opencl"
# label): the kernels through their front ends against the processor twins,
# the device block-matching filter against the processor filter, the sets'
# OpenCL machinery; over the stand-in CUDA driver and recording sets ("gpu"
# label): the CUDA sets, the front ends' launch shapes and choices; the
# build tests read the built images.
vv_device_test_folder(${CMAKE_CURRENT_LIST_DIR})
