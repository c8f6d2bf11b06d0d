# libFuzzer builds (clang only). With VV_BUILD_FUZZERS every target of the
# build folder carries coverage instrumentation, AddressSanitizer and
# UndefinedBehaviorSanitizer, so a fuzz target sees into the libraries it
# links; the fuzz targets themselves (tests/fuzz) add libFuzzer's main.
# scripts/fuzz builds only the fuzz targets and what they need.
option(VV_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)
set(VV_FUZZING OFF)
if(VV_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "VV_BUILD_FUZZERS: the fuzz targets need clang; skipped for ${CMAKE_CXX_COMPILER_ID}")
  elseif(VV_SANITIZE_ADDRESS OR VV_SANITIZE_THREAD)
    message(FATAL_ERROR "VV_BUILD_FUZZERS brings its own sanitizers; leave VV_SANITIZE_* off")
  else()
    set(VV_FUZZING ON)
    # -O1 with line tables: quicker to build than the build type's flags,
    # and stack traces still name file and line.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -O1 -gline-tables-only)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(VV_SANITIZER_BUILD=1 VV_ASAN_BUILD=1 VV_FUZZ_BUILD=1)
  endif()
endif()
