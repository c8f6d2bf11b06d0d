# Extra programs of the profile tests.
#
# The fuzz target for the device noise profile reader needs clang's libFuzzer
# and is built only when asked for, so the normal g++ build skips it:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVV_BUILD_FUZZERS=ON
#   cmake --build build-fuzz --target noise_profile_fuzzer
#   mkdir -p corpus && build-fuzz/tests/noise_profile_fuzzer -max_total_time=60 corpus
# Saved .dnp files make a good seed corpus. The target compiles the profile
# sources and the runtime parts they parse with itself, so these carry the
# coverage instrumentation and AddressSanitizer and UndefinedBehaviorSanitizer
# checks. Other folders' extra files may declare the same option; the first
# declaration holds.
if(NOT DEFINED VV_BUILD_FUZZERS)
  option(VV_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)
endif()

if(VV_BUILD_FUZZERS)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The reader and what it parses with are compiled in again with coverage;
    # the rest comes from the engine library (its objects for these sources
    # are never pulled in, since every symbol they define is defined here).
    file(GLOB vv_profile_fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/engine/profiles/*.cpp)
    foreach(src runtime/mem_file runtime/range_coder runtime/byte_blob runtime/text_conversion
                filter/analysis/noise_parameters filter/blockmatch/sad_filter_params)
      list(APPEND vv_profile_fuzz_sources ${PROJECT_SOURCE_DIR}/engine/${src}.cpp)
    endforeach()
    add_executable(noise_profile_fuzzer ${CMAKE_CURRENT_LIST_DIR}/noise_profile_fuzzer.cpp ${vv_profile_fuzz_sources})
    target_link_libraries(noise_profile_fuzzer PRIVATE engine)
    vv_engine_flags(noise_profile_fuzzer)
    target_compile_options(noise_profile_fuzzer PRIVATE -g -fsanitize=fuzzer,address,undefined
                                                        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(noise_profile_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    message(STATUS "VV_BUILD_FUZZERS: the fuzz targets need clang; skipped for ${CMAKE_CXX_COMPILER_ID}")
  endif()
endif()
