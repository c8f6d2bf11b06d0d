# The real plug-in through the stand-in host with PoCL's device enabled in
# its Settings.ini ("opencl" label: PoCL stays out of the sanitizer runs).
vv_plugin_test_folder(opencl ${CMAKE_CURRENT_LIST_DIR} "${VV_POCL_TEST_ENV}")
