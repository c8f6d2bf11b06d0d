#pragma once
// Test helpers for the image-file tests: the JPEG encoder of
// jpeg_test_encoder.h, a temporary folder, file writing, command-line tools, PNM reading for independent decodes and
// a Canon maker note for EXIF blocks.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/engine/imagefiles/jpeg_test_encoder.h"
#include "tests/engine/tiff/tiff_test_builder.h"

namespace imagetest {

// A maker note laid out as a bare directory whose one entry, camera
// settings, points (as a stream position) at 20 shorts inside the note;
// element 16 carries the ISO code.
inline std::vector<uint8_t> canonMakerNote(const tifftest::TiffBuilder& b, uint32_t noteAt, uint16_t element16) {
  std::vector<uint8_t> note;
  auto add = [&](const std::vector<uint8_t>& bytes) { note.insert(note.end(), bytes.begin(), bytes.end()); };
  add(b.encode16(1));
  add(b.encode16(1));
  add(b.encode16(3));
  add(b.encode32(20));
  add(b.encode32(noteAt + 18));
  add(b.encode32(0));
  for (int i = 0; i < 20; ++i) add(b.encode16(i == 16 ? element16 : 0));
  return note;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "vv_imagefiles_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data())) path_ = name.data();
  }
  ~TempFolder() {
    if (!path_.empty()) {
      ::nftw(
          path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
          FTW_DEPTH | FTW_PHYS);
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

inline bool haveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// ImageMagick's own convert program (another one on the path may be a stand-in).
inline std::string convertTool() {
  if (::access("/usr/bin/convert", X_OK) == 0) return "/usr/bin/convert";
  return "";
}

inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// What a command writes to standard output, one entry per line.
inline std::vector<std::string> outputLines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return lines;
  std::string line;
  int c;
  while ((c = std::fgetc(pipe)) != EOF) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (!line.empty()) lines.push_back(line);
  ::pclose(pipe);
  return lines;
}

// A binary PGM (P5) or PPM (P6) with maximum value 255.
struct Pnm {
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<uint8_t> samples;  // interleaved
};

inline bool readPnm(const std::string& path, Pnm& out) {
  const std::vector<uint8_t> bytes = readFile(path);
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < bytes.size()) {
      const char c = static_cast<char>(bytes[pos]);
      if (c == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t.push_back(c);
        ++pos;
      }
    }
    return t;
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return false;
  out.components = magic == "P5" ? 1 : 3;
  out.width = std::atoi(token().c_str());
  out.height = std::atoi(token().c_str());
  if (std::atoi(token().c_str()) != 255) return false;
  ++pos;  // the one whitespace byte after the maximum
  const size_t n = static_cast<size_t>(out.width) * out.height * out.components;
  if (bytes.size() < pos + n) return false;
  out.samples.assign(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + n));
  return true;
}

inline void writePnm(const std::string& path, int width, int height, int components,
                     const std::vector<uint8_t>& samples) {
  std::string header = std::string(components == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                       std::to_string(height) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), samples.begin(), samples.end());
  writeFile(path, bytes);
}

}  // namespace imagetest
