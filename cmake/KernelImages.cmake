# Kernel images of a kernel set, built from its one source over
# gpu/filterkernels/kernel_dialect.h and packed into gpu_device.
#
# vv_kernel_set_images(<set> <source.cl> OPENCL <image name> CUDA <image name> DEFINE <macro>)
#
# - OpenCL: the source with the dialect header inlined (the program text the
#   device layer builds); clang's OpenCL front end checks it when found.
# - CUDA: with nvcc, one fatbin of sm_75 and every newer real target nvcc
#   lists, plus compute_75 PTX, built with -fmad=false (no contraction);
#   <macro>=1 tells the sources that the image exists. The PTX of
#   compute_75 is written beside it for the build tests. Without nvcc the
#   CUDA image is left out with a message, and CUDA devices fall back to
#   the processor. Older architectures cannot be built by nvcc 13.
#
# VV_KERNEL_IMAGES_FROM names the kernels folder of another build of the
# same sources (the test script's plain tree): its CUDA images are copied
# instead of compiled again, as they do not depend on the build's flags.
#
# Outputs in ${CMAKE_BINARY_DIR}/kernels: <set>_kernels_opencl.cl,
# <set>_kernels.fatbin, <set>_kernels.ptx, <set>_kernel_images.cpp; the
# variables VV_<SET>_KERNEL_OPENCL, _FATBIN, _PTX name them.
set(VV_KERNEL_DIALECT ${PROJECT_SOURCE_DIR}/gpu/filterkernels/kernel_dialect.h)
find_program(VV_NVCC nvcc HINTS /usr/local/cuda/bin)
set(VV_KERNEL_IMAGES_FROM "" CACHE PATH "Kernels folder of another build whose CUDA images are copied")
# nvcc runs through cmake/kernel-image-cache, which keeps the images of
# earlier builds of the same sources (the compiler cache does not take them).
set(vv_kernel_cache ${PROJECT_SOURCE_DIR}/cmake/kernel-image-cache)
find_program(VV_OPENCL_CLANG NAMES clang-15 clang-14 clang)

if(VV_NVCC AND NOT VV_NVCC_GENCODES)
  execute_process(COMMAND ${VV_NVCC} --list-gpu-code OUTPUT_VARIABLE codes RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(gencodes)
  if(NOT failed)
    string(REGEX MATCHALL "sm_[0-9]+[a-z]?" arches "${codes}")
    foreach(arch ${arches})
      string(REGEX REPLACE "^sm_([0-9]+).*$" "\\1" number ${arch})
      if(number GREATER_EQUAL 75 AND NOT arch MATCHES "[a-z]$")
        list(APPEND gencodes -gencode arch=compute_${number},code=${arch})
      endif()
    endforeach()
  endif()
  if(gencodes)
    list(APPEND gencodes -gencode arch=compute_75,code=compute_75)
    set(VV_NVCC_GENCODES "${gencodes}" CACHE INTERNAL "")
  else()
    message(STATUS "Kernel images: ${VV_NVCC} lists no target of 7.5 or later; CUDA kernel images are left out")
    set(VV_NVCC "" CACHE FILEPATH "" FORCE)
  endif()
endif()

function(vv_kernel_set_images set source)
  cmake_parse_arguments(K "" "OPENCL;CUDA;DEFINE" "" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/kernels)
  file(MAKE_DIRECTORY ${out})
  string(TOUPPER ${set} SET)
  set(opencl ${out}/${set}_kernels_opencl.cl)
  add_custom_command(OUTPUT ${opencl}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DDIALECT=${VV_KERNEL_DIALECT} -DOUTPUT=${opencl}
            -P ${PROJECT_SOURCE_DIR}/cmake/InlineKernelDialect.cmake
    DEPENDS ${source} ${VV_KERNEL_DIALECT} ${PROJECT_SOURCE_DIR}/cmake/InlineKernelDialect.cmake
    COMMENT "OpenCL program text of the ${set} kernels"
    VERBATIM)
  set(images ${K_OPENCL} ${opencl})
  set(checks)
  if(VV_OPENCL_CLANG)
    set(stamp ${out}/${set}_kernels_opencl.checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${VV_OPENCL_CLANG} -x cl -cl-std=CL1.2 -Xclang -finclude-default-header -fsyntax-only
              -Werror -Wall ${opencl}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${opencl}
      COMMENT "Checking the OpenCL form of the ${set} kernels"
      VERBATIM)
    list(APPEND checks ${stamp})
  endif()
  set(${SET}_KERNEL_OPENCL ${opencl} PARENT_SCOPE)
  if(VV_NVCC)
    set(fatbin ${out}/${set}_kernels.fatbin)
    set(ptx ${out}/${set}_kernels.ptx)
    get_filename_component(dialectDir ${VV_KERNEL_DIALECT} DIRECTORY)
    set(from ${VV_KERNEL_IMAGES_FROM})
    if(from AND EXISTS ${from}/${set}_kernels.fatbin AND EXISTS ${from}/${set}_kernels.ptx)
      foreach(image ${fatbin} ${ptx})
        get_filename_component(name ${image} NAME)
        add_custom_command(OUTPUT ${image}
          COMMAND ${CMAKE_COMMAND} -E copy ${from}/${name} ${image}
          DEPENDS ${from}/${name} ${source} ${VV_KERNEL_DIALECT}
          COMMENT "${name}, from ${from}"
          VERBATIM)
      endforeach()
    else()
      # 550: a parameter "set but never used". Every kernel takes its leaf's
      # value for each parameter (kernel_dialect.h), also the few it ignores.
      add_custom_command(OUTPUT ${fatbin}
        COMMAND ${vv_kernel_cache} ${fatbin} ${source} ${VV_KERNEL_DIALECT}
                ${VV_NVCC} -x cu -fatbin -O3 -fmad=false -diag-suppress=550 -I${dialectDir} ${VV_NVCC_GENCODES} -o ${fatbin} ${source}
        DEPENDS ${source} ${VV_KERNEL_DIALECT}
        COMMENT "CUDA fatbin of the ${set} kernels"
        VERBATIM)
      add_custom_command(OUTPUT ${ptx}
        COMMAND ${vv_kernel_cache} ${ptx} ${source} ${VV_KERNEL_DIALECT}
                ${VV_NVCC} -x cu -ptx -O3 -fmad=false -diag-suppress=550 -arch=compute_75 -I${dialectDir} -o ${ptx} ${source}
        DEPENDS ${source} ${VV_KERNEL_DIALECT}
        COMMENT "PTX of the ${set} kernels"
        VERBATIM)
    endif()
    list(APPEND images ${K_CUDA} ${fatbin})
    list(APPEND checks ${ptx})
    target_compile_definitions(gpu_device PRIVATE ${K_DEFINE}=1)
    set(${SET}_KERNEL_FATBIN ${fatbin} PARENT_SCOPE)
    set(${SET}_KERNEL_PTX ${ptx} PARENT_SCOPE)
  else()
    message(STATUS "Kernel images: no nvcc found (set VV_NVCC); the CUDA ${set} kernel image is left out and CUDA devices fall back to the processor")
  endif()
  set(packed ${out}/${set}_kernel_images.cpp)
  vv_pack_kernel_images(${packed} IMAGES ${images})
  add_custom_target(${set}_kernel_checks DEPENDS ${checks})
  target_sources(gpu_device PRIVATE ${packed})
  add_dependencies(gpu_device ${set}_kernel_checks)
endfunction()
