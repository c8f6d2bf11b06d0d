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
// (this one uses LZW compression)". image, when given, is the object the
// failed load left: libjpeg's words for the error that stopped a JPEG read.
std::string loadFailureReason(const std::string& path, int32_t code, const ImageIO* image = nullptr);

// Why the file's pixels do not fit in memory now ("there is not enough
// memory to read its 8000 x 6000 pixels ..."), or an empty text when they
// fit or the header does not read: the readers report a failed allocation
// as a file they cannot read.
std::string memoryShortfall(const std::string& path);

// Whether the file is a JPEG whose data ends before its end-of-image marker:
// one that lacks only its end marker, or one cut short; only decoding tells
// them apart (jpegDamage).
bool jpegEndsEarly(const std::string& path);

// Whether the pixel data an image file's header points to is all in the
// file: a JPEG reaches its end-of-image marker; each strip of a TIFF file
// lies within the file and, uncompressed, holds the rows it must. Empty when
// it is, else the reason as a phrase. The data itself is not decoded.
std::string missingDataReason(const std::string& path);

// The one rule for a JPEG's warnings, after a load that succeeded. Warnings
// libjpeg raised while it decoded the scans (corrupt data, data that ends
// before the image is complete) refuse the frame: the reason with
// libjpeg's words, else an empty text. Warnings before the image data, and
// the end of the file met once every scan is whole, do not.
std::string jpegDamage(const std::string& path, const ImageIO& image);
// What the user hears of a JPEG that is read all the same, naming the file
// and libjpeg's words: warnings raised before the image data (stray bytes
// before a marker), a missing end-of-image marker after whole data; empty
// when there is nothing to say.
std::string jpegNote(const std::string& path, const ImageIO& image);

// Loads a still image with pixels (ImageIO::load) and refuses a JPEG by
// jpegDamage, naming libjpeg's words. On failure, error holds one line:
// Cannot read the image "PATH" (code N): REASON. note, when given,
// receives jpegNote's text for a frame that is read. Float samples are
// the file's own values times floatScale (255: the engine's float scale,
// 1.0 full scale as 255; 1: the values as they stand).
// The engine's reader takes float samples for linear light and stores them
// gamma-encoded; the samples of a float file are given back their own
// values here (read again from the file: v in the file is 255 v on the
// engine's float scale), as a host hands the effect a float frame.
bool loadImage(const std::string& path, ImageIO* image, std::string* error, std::string* note = nullptr,
               float floatScale = 255.0f);

// The float samples of an image the engine's TIFF reader gamma-encoded,
// back to the file's values (255 v for a sample v, to within rounding);
// other images unchanged.
void restoreFloatValues(ImageIO* image);

// Replaces the float planes of an image read from the TIFF file at path by
// the file's samples exactly, each times scale (WhiteIsZero grey as 1 - v).
// False, the planes unchanged or partly replaced, when the image is not a
// float image of that file or the file cannot be read.
bool readFloatSamples(const std::string& path, ImageIO* image, float scale);

}  // namespace framediagnosis
