#pragma once
// Why a still image cannot serve as a frame, in words, for the stand-in host
// and the profile tool. The engine's readers answer with a result code only
// (one code stands for several causes); these functions look at the file
// again to name the cause.
#include <cstdint>
#include <string>

class ImageIO;

namespace framediagnosis {

// The reason for an ImageIO load result code other than 0, for the file at
// path, as a phrase: "only uncompressed and PackBits TIFF files are read
// (this one uses LZW compression)".
std::string loadFailureReason(const std::string& path, int32_t code);

// Why the file's pixels do not fit in memory now ("there is not enough
// memory to read its 8000 x 6000 pixels ..."), or an empty text when they
// fit or the header does not read: the readers report a failed allocation
// as a file they cannot read.
std::string memoryShortfall(const std::string& path);

// Whether the file is a JPEG whose data ends before its end-of-image marker.
// The JPEG reader takes such a file when the decoder did not miss any data:
// one that lacks only its end marker, or a progressive file cut between two
// scans (an image without its finer detail).
bool jpegEndsEarly(const std::string& path);

// Whether the pixel data an image file's header points to is all in the
// file: a JPEG reaches its end-of-image marker; each strip of a TIFF file
// lies within the file and, uncompressed, holds the rows it must. Empty when
// it is, else the reason as a phrase. The data itself is not decoded.
std::string missingDataReason(const std::string& path);

// Loads a still image with pixels (ImageIO::load) and refuses a JPEG that
// ends early, or whose data libjpeg warned about (corrupt data, a premature
// end), as well, naming libjpeg's words. On failure, error holds one line:
// Cannot read the image "PATH" (code N): REASON.
// The engine's reader takes float samples for linear light and stores them
// gamma-encoded; the samples of a float file are given back their own
// values here (v in the file is 255 v on the engine's float scale), as a
// host hands the effect a float frame.
bool loadImage(const std::string& path, ImageIO* image, std::string* error);

// The float samples of an image the engine's TIFF reader gamma-encoded,
// back to the file's values (255 v for a sample v); other images unchanged.
void restoreFloatValues(ImageIO* image);

}  // namespace framediagnosis
