#pragma once
// Frames as image files: reading still images (JPEG, classic TIFF) through
// the engine's image readers into host frames, and writing host frames as
// uncompressed RGB TIFF files (8-bit for 8-bit frames, else 16-bit) through
// the engine's TIFF library.
#include "tools/hostsim/host_frame.h"

#include <string>
#include <vector>

class FrameFiles {
 public:
  // The still-image files of a folder (extensions jpg, jpe, jpeg, tif, tiff in
  // any case), sorted by name; false with an error text when the folder
  // cannot be read.
  static bool listImages(const std::string& folder, std::vector<std::string>* paths,
                         std::string* error);
  // Reads an image file into a frame of the given format (alpha full); the
  // error names the reason in words (frame_diagnosis.h).
  static bool read(const std::string& path, HostPixelFormat format, HostFrame* frame,
                   std::string* error);
  // Writes the colour channels of a frame; the file is written under a
  // temporary name and renamed, so a failed write leaves no partial file.
  static bool writeTiff(const std::string& path, const HostFrame& frame, std::string* error);
};
