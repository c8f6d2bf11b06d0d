# Warnings for our own targets.
function(vv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# VV_WARNINGS_AS_ERRORS (scripts/test and scripts/fuzz turn it on): every
# warning in our sources fails the build. Only our own sources are compiled
# here, and the libraries' headers come in as system headers (imported
# targets, SYSTEM folders), where the compilers report nothing of the
# libraries' own. Off by default, so that a newer compiler's new warning
# does not stop a user's build.
option(VV_WARNINGS_AS_ERRORS "Make every compiler warning in our sources an error" OFF)
if(VV_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

# Engine code: no floating-point contraction, so results stay reproducible
# and equal to their device twins.
function(vv_engine_flags target)
  vv_warnings(${target})
  target_compile_options(${target} PRIVATE -ffp-contract=off)
endfunction()
