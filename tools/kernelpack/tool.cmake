# kernelpack: the build-time packer of kernel images (cmake/KernelPack.cmake
# has the function that runs it). The packing code is a library of its own
# so that tests can pack images in process.
find_package(LibLZMA REQUIRED)
add_library(kernelpack_core STATIC ${CMAKE_CURRENT_LIST_DIR}/kernel_pack.cpp)
target_include_directories(kernelpack_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kernelpack_core PUBLIC LibLZMA::LibLZMA)
vv_warnings(kernelpack_core)

add_executable(kernelpack ${CMAKE_CURRENT_LIST_DIR}/kernelpack_main.cpp)
target_link_libraries(kernelpack PRIVATE kernelpack_core)
vv_warnings(kernelpack)
