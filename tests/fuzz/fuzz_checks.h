#pragma once
// What every reader of outside bytes must do with any input: the body of each
// fuzz target. A check feeds the bytes to its reader the way the system does
// and then asserts that the result is sound (an accepted record reads back
// equal, a refusal leaves the caller's record alone, nothing reaches past a
// buffer). It returns an empty text when all is well, else what went wrong.
// The fuzz targets (fuzz_target.cpp) trap on a non-empty text; the plain test
// suite runs the same checks over the seeds and the kept regression inputs.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzcheck {

// The device noise profile reader, project area form (NoiseProfile::readFromBuffer).
std::string noiseProfile(const uint8_t* data, size_t size);
// Preset files: FilterSettings::read of the bytes, and the upgrade of a raw record.
std::string preset(const uint8_t* data, size_t size);
// The TIFF directory walk of a structure in memory, strip images included.
std::string tiffDirectory(const uint8_t* data, size_t size);
// A still image loaded by ImageIO from a temporary file with the extension
// tif (TIFF pixels) or jpg (JPEG with EXIF and maker notes), then its EXIF
// block taken into a noise profile.
std::string tiffImage(const uint8_t* data, size_t size);
std::string jpegImage(const uint8_t* data, size_t size);
// The sequence-data block a host hands back after a project load: restored
// through the stand-in host's handle callbacks, then one small frame rendered.
std::string sequenceData(const uint8_t* data, size_t size);
// The update service's answer: the feed decision (a new version only with a
// web link and a newer version, no texts otherwise) and the download link
// made of its address (one anchor, no markup from the address).
std::string updateFeed(const uint8_t* data, size_t size);

}  // namespace fuzzcheck
