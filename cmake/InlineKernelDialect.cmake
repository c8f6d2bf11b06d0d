# cmake -DSOURCE=<set.cl> -DDIALECT=<kernel_dialect.h> -DOUTPUT=<file> -P InlineKernelDialect.cmake
#
# Writes the OpenCL form of a kernel set's source: the text with its
# `#include "kernel_dialect.h"` line replaced by the header itself, so that
# the program builds from one self-contained text.
file(READ ${SOURCE} source)
file(READ ${DIALECT} dialect)
string(FIND "${source}" "#include \"kernel_dialect.h\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SOURCE} does not include kernel_dialect.h")
endif()
string(REPLACE "#include \"kernel_dialect.h\"" "${dialect}" inlined "${source}")
file(WRITE ${OUTPUT}.tmp "${inlined}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
