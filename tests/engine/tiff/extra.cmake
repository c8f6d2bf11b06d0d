# Extra programs of the TIFF library tests.
#
# The fuzz target for the directory reader (and strip images) needs clang's libFuzzer and is
# built only when asked for, so the normal g++ build skips it:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVV_BUILD_FUZZERS=ON
#   cmake --build build-fuzz --target tiff_directory_fuzzer
#   mkdir -p corpus && build-fuzz/tests/tiff_directory_fuzzer -max_total_time=60 corpus
# It compiles the library sources itself, so they carry the coverage
# instrumentation, and runs under AddressSanitizer and UndefinedBehaviorSanitizer.
option(VV_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)

if(VV_BUILD_FUZZERS)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    file(GLOB vv_tiff_fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/engine/tiff/*.cpp)
    add_executable(tiff_directory_fuzzer ${CMAKE_CURRENT_LIST_DIR}/tiff_directory_fuzzer.cpp ${vv_tiff_fuzz_sources})
    target_include_directories(tiff_directory_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
    vv_engine_flags(tiff_directory_fuzzer)
    target_compile_options(tiff_directory_fuzzer PRIVATE -g -fsanitize=fuzzer,address,undefined
                                                          -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(tiff_directory_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    message(STATUS "VV_BUILD_FUZZERS: the fuzz targets need clang; skipped for ${CMAKE_CXX_COMPILER_ID}")
  endif()
endif()
