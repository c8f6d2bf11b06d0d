# vv_pack_kernel_images(<output.cpp> [HEADER <output.h>] IMAGES <name> <file> [<name> <file> ...])
#
# Packs each file at build time with tools/kernelpack into <output.cpp>,
# which defines `extern const PackedKernelImage <name>` per image (names may
# be namespace-qualified); HEADER also writes a header declaring them. Add
# the output to the sources of the target that holds the images.
function(vv_pack_kernel_images output)
  cmake_parse_arguments(PACK "" "HEADER" "IMAGES" ${ARGN})
  list(LENGTH PACK_IMAGES count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "vv_pack_kernel_images: IMAGES takes pairs of name and file")
  endif()
  set(arguments)
  set(inputs)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET PACK_IMAGES ${i} name)
    list(GET PACK_IMAGES ${j} file)
    list(APPEND arguments "${name}=${file}")
    list(APPEND inputs "${file}")
  endforeach()
  set(outputs ${output})
  set(headerArguments)
  if(PACK_HEADER)
    list(APPEND outputs ${PACK_HEADER})
    set(headerArguments --header ${PACK_HEADER})
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND kernelpack --output ${output} ${headerArguments} ${arguments}
    DEPENDS kernelpack ${inputs}
    COMMENT "Packing kernel images into ${output}"
    VERBATIM)
endfunction()
