#pragma once
// Helpers of the JPEG reader around libjpeg (ImageIO::readJpeg is the reader
// itself): the error exit that returns control to the reader, and the choice
// of the scaled decoding size.
#include <cstdint>

struct jpeg_common_struct;

// libjpeg's error_exit for the reader: never returns; long-jumps back to the
// recovery point stored directly behind the error manager.
[[noreturn]] void jpegErrorExit(jpeg_common_struct* info);

// Halvings (0 to 3) of scaled decoding for an image this wide: the fewest
// that bring the width to 512 or less, at most three.
int jpegDownscaleHalvings(int64_t width);
