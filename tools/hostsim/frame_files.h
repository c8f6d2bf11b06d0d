#pragma once
// Frames as image files: reading still images (JPEG, classic TIFF) through
// the engine's image readers into host frames, and writing host frames as
// uncompressed RGB TIFF files (8-bit, 16-bit or 32-bit float, as the frame)
// through the engine's TIFF library.
#include "tools/hostsim/host_frame.h"

#include <string>
#include <vector>

// A frame file as the header tells it.
struct FrameFileInfo {
  std::string path;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 8;  // 8, 16 or 32 (float)
  int32_t orientation = 1;  // the EXIF orientation, 1 (as stored) when none is given
  bool grey = false;   // one channel: rendered and written as RGB
  bool alpha = false;  // a sample beyond grey or RGB (alpha), which is not kept
};

class FrameFiles {
 public:
  // The still-image files of a folder (extensions jpg, jpe, jpeg, tif, tiff in
  // any case), in name order with numbers in names taken by their value
  // (f2 before f10); false with an error text when the folder cannot be read.
  // This is the one rule for what a frame is: an entry of the folder (the
  // folder itself may be a symbolic link) that is a regular file after
  // following links, with one of those extensions, not hidden. skipped, when
  // given, receives a line for the other entries the user may take for
  // frames: files of other kinds, links that lead nowhere, folders named
  // like frames.
  static bool listImages(const std::string& folder, std::vector<std::string>* paths,
                         std::string* error, std::vector<std::string>* skipped = nullptr);
  // Whether name a sorts before name b in frame order.
  static bool framesInOrder(const std::string& a, const std::string& b);
  // Size and sample depth (8, 16 or 32 for float) of an image file from its
  // header, with its pixel data checked to be all in the file (not decoded);
  // false with the reader's reason when the file cannot serve as a frame.
  static bool probe(const std::string& path, int32_t* width, int32_t* height, int32_t* bits,
                    std::string* error, int32_t* orientation = nullptr);
  // The same into info (grey and alpha too); note, when given, receives
  // what the user should hear of a JPEG read despite libjpeg's warnings
  // (framediagnosis::jpegNote). A JPEG without its end marker is decoded to
  // tell whether its data is whole.
  static bool probeFrame(const std::string& path, FrameFileInfo* info, std::string* error,
                         std::string* note = nullptr);
  // The frames --input reads from a folder, in render order: listImages,
  // each file probed, all of the first frame's size and depth. False with
  // the reason when the folder cannot be read, holds no frames, or a frame
  // cannot be read or differs in size or depth. notes, when given, receives
  // lines for the user: the entries skipped, JPEG files read despite
  // libjpeg's warnings, gaps in numbered names, EXIF orientations not
  // applied, grey frames made RGB, alpha channels not kept, how float frames
  // are read.
  static bool listFrames(const std::string& folder, std::vector<FrameFileInfo>* frames,
                         std::string* error, std::vector<std::string>* notes = nullptr);
  // Reads an image file into a frame of the given format (alpha full); the
  // error names the reason in words (frame_diagnosis.h). Float files keep
  // their values (1.0 is full scale), whatever the format. Throws
  // std::bad_alloc where the memory for the pixels is short.
  static bool read(const std::string& path, HostPixelFormat format, HostFrame* frame,
                   std::string* error);
  // Writes the colour channels of a frame in its depth (a float frame as
  // 32-bit float samples of the values it holds, which read back equal); the
  // file is written into a new temporary file beside it and renamed over it
  // (FileReplacement), so a failed write leaves the old file and no link at
  // any name is written through.
  static bool writeTiff(const std::string& path, const HostFrame& frame, std::string* error);
};
