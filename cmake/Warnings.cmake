# Warnings for our own targets.
function(vv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# Engine code: no floating-point contraction, so results stay reproducible
# and equal to their device twins.
function(vv_engine_flags target)
  vv_warnings(${target})
  target_compile_options(${target} PRIVATE -ffp-contract=off)
endfunction()
