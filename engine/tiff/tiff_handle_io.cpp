/*
 * Gives the handle base class its out-of-line virtual destructor.
 */
#include "engine/tiff/tiff_handle_io.h"

TiffHandleIO::~TiffHandleIO() = default;
