/*
 * Turns a folder of still images into an ordered list of frames, reads one image into a HostFrame
 * and writes a HostFrame as an uncompressed RGB TIFF. listFrames gets sorted paths from listImages
 * and passes each to probeFrame, giving up at the first image that cannot be used or differs from
 * the first in size or depth; what does not stop the clip is collected as notes. read and
 * writeTiff need no listing before them and check their own input. Failures return false with a
 * text in error, which may be null, except that read throws std::bad_alloc when memory for the
 * pixels is short.
 */
#include "tools/hostsim/frame_files.h"

#include "engine/imagefiles/image_io.h"
#include "engine/runtime/file_replacement.h"
#include "engine/tiff/tiff.h"
#include "tools/hostsim/frame_diagnosis.h"
#include "tools/hostsim/frame_rows.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string lowerExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  // The cast matters: std::tolower is undefined for negative values, which plain char can give for
  // bytes above 127.
  for (char& c : ext) c = char(std::tolower(uint8_t(c)));
  return ext;
}

// Judged by the name alone; whether the content fits is found out in probeFrame.
bool isImageName(const std::string& name) {
  const std::string ext = lowerExtension(name);
  return ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "tif" || ext == "tiff";
}

// The entry's count is the number of values, so a tag with one value per channel needs three in
// the list.
void putShorts(TiffDirectory& d, int32_t tag, const std::vector<unsigned short>& values) {
  d.addEntry(TiffTagEntryT<std::vector<unsigned short>>(tag, tftShort, int32_t(values.size()),
                                                        values));
}
void putLong(TiffDirectory& d, int32_t tag, unsigned int value) {
  d.addEntry(TiffTagEntryT<unsigned int>(tag, tftLong, 1, value));
}

}  // namespace

// The order std::sort works with here: frame9.jpg comes before frame10.jpg, which a plain
// comparison of bytes would turn round.
bool FrameFiles::framesInOrder(const std::string& a, const std::string& b) {
  // Runs of digits compare by value (leading zeros aside), the rest byte by byte.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(uint8_t(a[i])) != 0, db = std::isdigit(uint8_t(b[j])) != 0;
    if (da && db) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(uint8_t(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(uint8_t(b[ej]))) ++ej;
      // Leading zeros are skipped, but the last digit is kept, so that "000" compares as "0" and
      // not as an empty run.
      size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // Without leading zeros the longer run is the larger number: "9" has 1 digit, "10" has 2.
      // Nothing is converted to an integer, so runs of any length compare without overflow.
      if (ei - si != ej - sj) return ei - si < ej - sj;
      if (const int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0) return c < 0;
      // Equal values may have runs of different length, such as "007" and "7", so each index moves
      // past its own run.
      i = ei;
      j = ej;
      continue;
    }
    // Compared as unsigned bytes, so that bytes of UTF-8 letters sort after ASCII whether char is
    // signed or not.
    if (a[i] != b[j]) return uint8_t(a[i]) < uint8_t(b[j]);
    ++i;
    ++j;
  }
  // One name has ended; the one with less left comes first.
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal but for leading zeros: one order all the same
}

namespace {

// "a.png, b.txt" for at most five names, then how many more.
std::string someNames(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < 5; ++i) text += (i ? ", " : "") + names[i];
  // Seven names give the first five and "and 2 more".
  if (names.size() > 5) text += " and " + std::to_string(names.size() - 5) + " more";
  return text;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name's last run of digits with what stands before and after it.
struct NumberedName {
  std::string before, after;
  size_t digits = 0;
  uint64_t number = 0;
  // While this is false the other fields hold their defaults and mean nothing.
  bool numbered = false;
};

// The last run counts because a stem may hold digits of its own: "take2_0041.JPG" gives before
// "take2_", number 41 and after ".jpg".
NumberedName numberedName(const std::string& name) {
  NumberedName n;
  size_t end = name.size();
  while (end > 0 && !std::isdigit(uint8_t(name[end - 1]))) --end;
  size_t start = end;
  while (start > 0 && std::isdigit(uint8_t(name[start - 1]))) --start;
  // The largest number of 18 digits fits in 64 bits, so std::stoull below cannot throw for range.
  // A longer run is treated as no number.
  if (start == end || end - start > 18) return n;
  n.before = name.substr(0, start);
  n.after = name.substr(end);
  // Lowered so that .JPG and .jpg files can form one sequence; the part before the number keeps
  // its case.
  for (char& c : n.after) c = char(std::tolower(uint8_t(c)));
  n.digits = end - start;
  n.number = std::stoull(name.substr(start, end - start));
  n.numbered = true;
  return n;
}

// The gaps of a numbered sequence: names that differ only in their number
// (one stem, one extension), where a number between two frames is missing.
std::string sequenceGaps(const std::vector<FrameFileInfo>& frames) {
  // Relies on frames being sorted by framesInOrder, as it looks at neighbours only. A single name
  // with another stem or extension ends the search with no report, since the numbers then need not
  // belong together.
  if (frames.size() < 2) return {};
  std::vector<NumberedName> names;
  for (const FrameFileInfo& f : frames) {
    names.push_back(numberedName(baseName(f.path)));
    if (!names.back().numbered || names.back().before != names.front().before ||
        names.back().after != names.front().after) {
      return {};
    }
  }
  std::vector<std::string> gaps;
  uint64_t missing = 0;
  for (size_t i = 1; i < names.size(); ++i) {
    const uint64_t from = names[i - 1].number, to = names[i].number;
    // Covers the next number and also an equal one, as in frame1 and frame01. It keeps the
    // unsigned subtraction below from wrapping.
    if (to <= from + 1) continue;
    // From 10 to 14, 3 numbers are missing, written "11 to 13"; from 10 to 12 it is 1, written
    // "11".
    missing += to - from - 1;
    const std::string numbers =
        to - from == 2 ? std::to_string(from + 1) : std::to_string(from + 1) + " to " + std::to_string(to - 1);
    gaps.push_back(numbers + " (between " + baseName(frames[i - 1].path) + " and " + baseName(frames[i].path) + ")");
  }
  if (gaps.empty()) return {};
  return "the numbered frames skip " + std::to_string(missing) + " number(s): " + someNames(gaps) +
         "; the clip runs on without them";
}

// Whether a name holds a control character (a line break, a tab, ...),
// which would break every listing of one frame a line.
bool hasControl(const std::string& name) {
  // Without the cast, bytes above 127 would be negative where char is signed and would pass as
  // control characters, so accented names would be refused.
  return std::any_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x20 || uint8_t(c) == 0x7F; });
}

// A name with its control characters written out: "a\\nb.jpg".
std::string shownName(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) {
      // Holds a backslash, x, two hex digits and the terminator, 5 bytes in all: the byte 1B is
      // shown as \x1B.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(uint8_t(c)));
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown;
}

// Expects the depths probeFrame sets, 8, 16 or 32; anything but the first two is called float.
const char* depthName(int32_t bits) { return bits == 8 ? "8-bit" : bits == 16 ? "16-bit" : "float"; }

}  // namespace

bool FrameFiles::listImages(const std::string& folder, std::vector<std::string>* paths,
                            std::string* error, std::vector<std::string>* skipped) {
  paths->clear();
  // Refused before the folder is opened, because its name becomes part of every path listed.
  if (hasControl(folder)) {
    if (error) {
      *error = "The folder name \"" + shownName(folder) +
               "\" holds a control character (such as a line break): frames are listed one a line, so rename it";
    }
    return false;
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    if (error) *error = "Cannot read the folder \"" + folder + "\": " + std::strerror(errno);
    return false;
  }
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The root becomes empty, so its files are "/a.jpg" and not "//a.jpg". Trailing slashes were
  // dropped above for the same reason: "clips//" gives "clips/a.jpg".
  if (base == "/") base.clear();
  std::vector<std::string> others, dangling, folders, unlisted;
  while (dirent* entry = readdir(dir)) {
    // Copied, because the next readdir may overwrite the entry.
    const std::string name = entry->d_name;
    // Skips hidden files along with the entries "." and "..".
    if (name.empty() || name[0] == '.') continue;
    const std::string path = base + "/" + name;
    if (isImageName(name) && hasControl(name)) {
      // Collected instead of returning at once: the message can give the number of such names, and
      // closedir is still reached.
      unlisted.push_back(name);
      continue;
    }
    struct stat st{};
    // stat follows links, so a link to a regular file is a frame like any other. It fails for a
    // link that leads nowhere, which is how dangling names are found.
    const bool exists = stat(path.c_str(), &st) == 0;
    if (isImageName(name)) {
      if (exists && S_ISREG(st.st_mode)) {
        paths->push_back(path);
      } else if (!exists) {
        dangling.push_back(name);
      } else if (S_ISDIR(st.st_mode)) {
        folders.push_back(name);
      } else {
        others.push_back(name);
      }
    } else if (exists && S_ISREG(st.st_mode)) {
      // Folders and special files without an image extension get no mention.
      others.push_back(name);
    }
  }
  closedir(dir);
  if (!unlisted.empty()) {
    // readdir gives names in no fixed order; sorting makes the message name the same frame each
    // time.
    std::sort(unlisted.begin(), unlisted.end(), framesInOrder);
    if (error) {
      *error = "The frame \"" + shownName(base + "/" + unlisted.front()) + "\"" +
               (unlisted.size() > 1 ? " and " + std::to_string(unlisted.size() - 1) + " more" : std::string()) +
               " holds a control character (such as a line break) in its name: frames are listed one a line, "
               "so rename it";
    }
    // Frames found before the refusal are dropped, so a failed listing leaves no paths.
    paths->clear();
    return false;
  }
  std::sort(paths->begin(), paths->end(), framesInOrder);
  if (skipped) {
    skipped->clear();
    // Sorted for the same reason as the frames: the notes show just the first five names of each
    // list.
    for (auto* names : {&others, &dangling, &folders}) std::sort(names->begin(), names->end(), framesInOrder);
    if (!others.empty()) {
      skipped->push_back("skipped " + std::to_string(others.size()) + " file(s) that are not frames (" +
                         someNames(others) + "): only JPEG and TIFF files (jpg, jpe, jpeg, tif, tiff) are read");
    }
    if (!dangling.empty()) {
      skipped->push_back("skipped " + std::to_string(dangling.size()) + " frame name(s) that lead to no file (" +
                         someNames(dangling) + "): a link to a file that does not exist, or one that may not be read");
    }
    if (!folders.empty()) {
      skipped->push_back("skipped " + std::to_string(folders.size()) + " folder(s) named like frames (" +
                         someNames(folders) + ")");
    }
  }
  return true;
}

// width, height and bits must not be null and are left alone on failure; error and orientation may
// be null.
bool FrameFiles::probe(const std::string& path, int32_t* width, int32_t* height, int32_t* bits,
                       std::string* error, int32_t* orientation) {
  FrameFileInfo info;
  if (!probeFrame(path, &info, error)) return false;
  *width = info.width;
  *height = info.height;
  *bits = info.bits;
  if (orientation) *orientation = info.orientation;
  return true;
}

bool FrameFiles::probeFrame(const std::string& path, FrameFileInfo* info, std::string* error, std::string* note) {
  if (note) note->clear();
  ImageIO image;
  const ImageLoadResult r = image.loadInfo(path.c_str(), true);
  if (r.code != ilcSuccess) {
    if (error) {
      *error = "Cannot read the image \"" + path + "\" (code " + std::to_string(r.code) +
               "): " + framediagnosis::loadFailureReason(path, r.code, &image);
    }
    return false;
  }
  if (image.width <= 0 || image.height <= 0) {
    if (error) *error = "Cannot read the image \"" + path + "\": the file holds no pixels";
    return false;
  }
  // read has the same limit, so an image accepted here is not refused there for its size.
  if (image.width > 16384 || image.height > 16384) {
    if (error) *error = "The image \"" + path + "\" is too large";
    return false;
  }
  std::string said = framediagnosis::jpegNote(path, image);
  if (image.fileKind == ifkJpeg) {
    // Only decoding tells a file that lacks just its end marker from one cut
    // short: the reader's rule decides, as for the render.
    if (framediagnosis::jpegEndsEarly(path)) {
      // Decodes the pixels for the verdict and drops them. It costs a full read, so it is done
      // only for JPEGs whose end marker was not found. On success loadImage replaces the note in
      // said with its own.
      ImageIO whole;
      if (!framediagnosis::loadImage(path, &whole, error, &said)) return false;
    }
  } else if (const std::string missing = framediagnosis::missingDataReason(path); !missing.empty()) {
    if (error) *error = "Cannot read the image \"" + path + "\": " + missing;
    return false;
  }
  // info is first written here, after every test has passed, so a failed probe leaves it as it
  // was.
  info->path = path;
  info->width = int32_t(image.width);
  info->height = int32_t(image.height);
  info->bits = image.sampleType == stUInt8 ? 8 : image.sampleType == stUInt16 ? 16 : 32;
  // EXIF defines the values 1 to 8; a missing or odd one counts as 1, upright.
  info->orientation = image.exif.orientationValid && image.exif.orientation >= 1 && image.exif.orientation <= 8
                          ? image.exif.orientation
                          : 1;
  info->grey = image.grey;
  // A sample beyond grey or RGB (the reader takes the first one or three).
  info->alpha = false;
  // Tag 277 is SamplesPerPixel. An RGB file with 4 samples or a grey one with 2 has one more than
  // the picture needs; without a kept directory or the tag, alpha stays false.
  if (image.keptDirectory && image.keptDirectory->hasTag(277)) {
    info->alpha = image.keptDirectory->samplesPerPixel() > (image.grey ? 1 : 3);
  }
  if (note) *note = said;
  return true;
}

bool FrameFiles::listFrames(const std::string& folder, std::vector<FrameFileInfo>* frames,
                            std::string* error, std::vector<std::string>* notes) {
  // Emptied at the start and filled as the probes go, so after a failure part way it holds the
  // frames accepted so far.
  frames->clear();
  std::vector<std::string> paths, skipped;
  if (!listImages(folder, &paths, error, &skipped)) return false;
  if (paths.empty()) {
    if (error) {
      *error = "No image frames in the folder \"" + folder +
               "\" (frames are files named *.jpg, *.jpe, *.jpeg, *.tif or *.tiff)";
      // An empty folder gives no notes, so the skipped names go into the error, where they may
      // explain why no frame was found.
      for (const std::string& s : skipped) *error += "; " + s;
    }
    return false;
  }
  std::vector<std::string> turned, grey, alpha, said;
  for (const std::string& path : paths) {
    FrameFileInfo info;
    std::string note;
    // One unusable image refuses the whole clip; it is not skipped, as that would shift the frames
    // after it in time.
    if (!probeFrame(path, &info, error, &note)) return false;
    if (!note.empty()) said.push_back(note);
    if (!frames->empty()) {
      // A reference into the vector, which push_back below may move; it is not used after that and
      // is taken anew for each frame.
      const FrameFileInfo& first = frames->front();
      if (info.width != first.width || info.height != first.height) {
        if (error) {
          *error = "The image \"" + path + "\" is " + std::to_string(info.width) + " x " +
                   std::to_string(info.height) + " pixels, the first image \"" + first.path + "\" " +
                   std::to_string(first.width) + " x " + std::to_string(first.height) +
                   ": the frames of a clip share one size";
        }
        return false;
      }
      if (info.bits != first.bits) {
        if (error) {
          *error = "The image \"" + path + "\" is " + depthName(info.bits) + ", the first image \"" + first.path +
                   "\" " + depthName(first.bits) + ": the frames of a clip share one depth";
        }
        return false;
      }
    }
    if (info.orientation != 1) turned.push_back(baseName(path));
    if (info.grey) grey.push_back(baseName(path));
    if (info.alpha) alpha.push_back(baseName(path));
    frames->push_back(std::move(info));
  }
  if (notes) {
    *notes = skipped;
    notes->insert(notes->end(), said.begin(), said.end());
    if (!grey.empty()) {
      notes->push_back(std::to_string(grey.size()) + " grey frame(s) (" + someNames(grey) +
                       "): grey frames are rendered and written as RGB");
    }
    if (!alpha.empty()) {
      notes->push_back(std::to_string(alpha.size()) + " frame(s) with an alpha channel (" + someNames(alpha) +
                       "): the alpha channel is not kept (frames are rendered opaque and written as RGB)");
    }
    // The frames are still in the order listImages sorted them, which sequenceGaps depends on.
    if (const std::string gaps = sequenceGaps(*frames); !gaps.empty()) notes->push_back(gaps);
    if (!turned.empty()) {
      notes->push_back(std::to_string(turned.size()) + " frame(s) carry an EXIF orientation other than upright (" +
                       someNames(turned) +
                       "): frames are rendered as stored, the orientation is not applied and the output frames "
                       "carry none");
    }
    // The first frame speaks for the clip, since a differing depth was refused above.
    if (frames->front().bits == 32) {
      notes->push_back("float frames are read with the values they hold (1.0 is full scale, no gamma applied)");
    }
  }
  return true;
}

bool FrameFiles::read(const std::string& path, HostPixelFormat format, HostFrame* frame,
                      std::string* error) {
  ImageIO image;
  // Float samples as the file holds them, into the frame unchanged.
  if (!framediagnosis::loadImage(path, &image, error, nullptr, 1.0f)) {
    // No memory for the pixels is the host's failure, not the file's.
    if (!framediagnosis::memoryShortfall(path).empty()) throw std::bad_alloc();
    return false;
  }
  // Checked here too, because read can be called for a path that was never probed.
  if (image.width > 16384 || image.height > 16384) {
    if (error) *error = "The image \"" + path + "\" is too large";
    return false;
  }
  const int32_t w = int32_t(image.width);
  const int32_t h = int32_t(image.height);
  frame->allocate(w, h, format);
  // The length of a plane's row in bytes; rows follow each other without padding.
  const int64_t planeOffset = int64_t(w) * image.bytesPerSample;
  for (int32_t y = 0; y < h; ++y) {
    const void* planes[3];
    for (int32_t c = 0; c < 3; ++c) {
      // A grey image, or one lacking a plane, uses plane 0 in its place, so grey comes out with
      // equal red, green and blue.
      const void* p = image.grey || !image.planes[c] ? image.planes[0] : image.planes[c];
      planes[c] = static_cast<const uint8_t*>(p) + y * planeOffset;
    }
    framerows::fromPlanes(planes[0], planes[1], planes[2], image.sampleType, w, format, frame->row(y), 1.0f);
  }
  return true;
}

bool FrameFiles::writeTiff(const std::string& path, const HostFrame& frame, std::string* error) {
  if (frame.empty()) {
    if (error) *error = "No frame to write to \"" + path + "\"";
    return false;
  }
  // 8-bit frames as 8 bits, 16-bit as 16, float as 32-bit float samples
  // holding the frame's values (above 1.0 and below 0 included).
  const int32_t bitsPerSample = frame.format() == HostPixelFormat::argb8    ? 8
                                : frame.format() == HostPixelFormat::argb16 ? 16
                                                                            : 32;
  const int32_t w = frame.width();
  const int32_t h = frame.height();
  // The cast comes first so that the whole product is worked out in 64 bits.
  const int64_t bytes = int64_t(w) * h * 3 * (bitsPerSample / 8);
  // The size is passed to writeAll as int32_t, so it must stay below 2^31 with the padding byte.
  // 16384 x 16384 pixels take 805,306,368 bytes at 8 bits and pass; as float they take
  // 3,221,225,472 and are refused.
  if (bytes > (int64_t(1) << 31) - 64) {
    if (error) *error = "The frame is too large for a TIFF file";
    return false;
  }
  // Rounded up to an even length because a TIFF directory has to start on an even offset and
  // follows the pixels. A frame of 5 x 1 pixels at 8 bits has 15 bytes and is written as 16.
  std::vector<uint8_t> pixels(size_t(bytes + (bytes & 1)), 0);
  const int64_t rowBytes = int64_t(w) * 3 * (bitsPerSample / 8);
  for (int32_t y = 0; y < h; ++y) {
    framerows::toRgb(frame.row(y), frame.format(), w, bitsPerSample, pixels.data() + y * rowBytes);
  }
  // A new file beside the target, renamed over it once written: an existing
  // file or link at any name is never written through.
  FileReplacement replacement(path);
  if (replacement.failed()) {
    if (error) *error = "Cannot write \"" + path + "\": " + replacement.errorText();
    return false;
  }
  // Cleared so that a nonzero value in the handler below comes from this write and not from some
  // earlier call.
  errno = 0;
  try {
    TiffImageFile file;
    file.open(replacement.temporaryPath().c_str(), "wl");
    // Leaves room for the 8-byte TIFF header; the pixels start right behind it.
    file.io()->seekTo(8);
    file.io()->writeAll(pixels.data(), int32_t(pixels.size()));
    TiffDirectory& d = *file.appendDirectory();
    putLong(d, 256, unsigned(w));
    putLong(d, 257, unsigned(h));
    const auto bits = static_cast<unsigned short>(bitsPerSample);
    // BitsPerSample takes one value for each of the three channels.
    putShorts(d, 258, {bits, bits, bits});
    putShorts(d, 259, {1});
    putShorts(d, 262, {2});
    // StripOffsets: must match the position sought above, or a reader would take its pixels from
    // the wrong place.
    putLong(d, 273, 8);
    putShorts(d, 277, {3});
    // RowsPerStrip equals the height, so the image is one strip, and one offset and one byte count
    // describe it.
    putLong(d, 278, unsigned(h));
    // The count leaves out the padding byte, which is not part of the image.
    putLong(d, 279, unsigned(bytes));
    putShorts(d, 284, {1});
    if (bitsPerSample == 32) putShorts(d, 339, {3, 3, 3});  // SampleFormat: floating point
    // Closed inside the try and before the commit: an error in finishing the file is still
    // reported, and an unfinished file is not renamed over the target.
    file.close();
  } catch (const TiffError& e) {
    // The system's reason (a full disk, a read-only file system) where the
    // failing call left one; the library's words otherwise.
    const int code = errno;
    if (error) *error = "Cannot write \"" + path + "\": " + (code != 0 ? std::strerror(code) : e.what());
    // Returns before commit, so the file at the target's name is not replaced.
    return false;
  }
  if (!replacement.commit()) {
    if (error) *error = "Cannot write \"" + path + "\": " + replacement.errorText();
    return false;
  }
  return true;
}
