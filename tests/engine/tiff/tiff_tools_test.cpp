// Structures written by independent tools (ImageMagick's convert, tiffcp) are
// read with the directories, tags, types, counts and values that tiffdump
// reports for them, and their strip images with the pixels convert decodes;
// structures we write are read by tiffdump with the entries we wrote. The
// tools are used only here, to make and check files.
#include "engine/tiff/tiff.h"
#include "tests/engine/tiff/tiff_test_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Asks the shell, whose `command -v` exits with 0 when the name resolves. The name goes into the
// command unquoted, so it must be a single plain word.
bool haveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The real ImageMagick program; a stand-in elsewhere on the path may serve
// only a few conversions, which the output checks below notice.
std::string convertTool() {
  // The absolute path wins over whatever the search path holds. An empty result means no convert
  // at all, which SetUp turns into a skip.
  if (::access("/usr/bin/convert", X_OK) == 0) return "/usr/bin/convert";
  return haveTool("convert") ? "convert" : "";
}

// A TIFF header alone takes 8 bytes, so a file that stops there counts as not made, just like one
// that is absent.
bool nonEmptyFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_size > 8;
}

// Returns standard output only. The exit status is dropped, so a failed command shows only as
// short or empty text, which callers have to check. Appending by length keeps zero bytes, so
// binary pixel data passes through intact.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// One entry line of tiffdump. The values stay text because their reading depends on the type:
// compareDirectory unescapes ASCII and parses the rest as numbers.
struct DumpedEntry {
  int tag = 0;
  int type = 0;
  long count = 0;
  std::string values;  // as printed between < and >
};

// Entries are keyed by tag, so a tag printed twice would be held once, and the entry count
// compared later would differ.
struct DumpedDirectory {
  uint64_t offset = 0;
  uint64_t next = 0;
  std::map<int, DumpedEntry> entries;
};

// The directories tiffdump lists: the main chain, or the chain starting at
// offset (a sub-directory) when one is given.
std::vector<DumpedDirectory> tiffdump(const std::string& path, uint64_t offset = 0) {
  std::vector<DumpedDirectory> dirs;
  // Matches, for instance, "Directory 0: offset 8 (0x8) next 0 (0)", capturing 8 and 0.
  const std::regex header(R"(^Directory \d+: offset (\d+) \([^)]*\) next (\d+) \([^)]*\)$)");
  // Known tags print as "Name (tag)", others as "tag (0xhex)".
  const std::regex entry(R"(^\S+ \((\d+|0x[0-9a-f]+)\) [A-Z0-9]+ \((\d+)\) (\d+)<(.*)>$)");
  // Zero can stand for "no offset given" because the file header occupies that position, so no
  // directory starts there.
  const std::string from = offset ? "-o " + std::to_string(offset) + " " : "";
  const std::string text = run("tiffdump " + from + "'" + path + "' 2>/dev/null");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; start then moves past the end and stops the
    // loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    // Entry lines belong to the latest header seen. Anything printed before the first header is
    // passed over, since there is no directory to put it in.
    if (std::regex_match(line, m, header)) {
      dirs.push_back({std::stoull(m[1]), std::stoull(m[2]), {}});
    } else if (!dirs.empty() && std::regex_match(line, m, entry)) {
      // Base 0 lets stoi take both tag forms: "256" gives 256 and "0x2bc" gives 700. So "700
      // (0x2bc) DOUBLE (12) 2<1.5 -2.25>" becomes tag 700, type 12, count 2 and the text "1.5
      // -2.25".
      DumpedEntry e{std::stoi(m[1], nullptr, 0), std::stoi(m[2]), std::stol(m[3]), m[4]};
      dirs.back().entries[e.tag] = e;
    }
  }
  return dirs;
}

// tiffdump's ASCII form: \t \n and the like, \0, and \ooo for other bytes.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const auto octal = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
    // Three octal digits have to be tried before the named escapes, as "\012" is one byte of value
    // 10, while "\0" without two more digits is a zero byte.
    if (octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
      // Together with the loop's own increment this passes the backslash and its three digits.
      i += 3;
      continue;
    }
    const char c = s[++i];
    const std::map<char, char> named = {{'t', '\t'}, {'n', '\n'}, {'r', '\r'}, {'b', '\b'}, {'v', '\v'}, {'0', '\0'}};
    // A character without a named meaning stands for itself, so a doubled backslash gives one.
    out += named.count(c) ? named.at(c) : c;
  }
  return out;
}

// Appends the values if the entry holds T, alone or as a list, and returns true. For another class
// it returns false and leaves out untouched, so that numbers can try one type after the other on
// the same vector.
template <class T>
bool appendNumbers(const TiffTagEntry* entry, std::vector<double>& out) {
  if (const auto* one = dynamic_cast<const TiffTagEntryT<T>*>(entry)) {
    out.push_back(static_cast<double>(one->value()));
    return true;
  }
  if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<T>>*>(entry)) {
    for (const T& v : list->value()) out.push_back(static_cast<double>(v));
    return true;
  }
  return false;
}

// Finds the entry's value class by trial and widens the values to double, which holds every 32-bit
// integer and float exactly. A text entry or a null pointer matches nothing and gives an empty
// list.
std::vector<double> numbers(const TiffTagEntry* entry) {
  std::vector<double> out;
  if (appendNumbers<unsigned char>(entry, out) || appendNumbers<unsigned short>(entry, out) ||
      appendNumbers<short>(entry, out) || appendNumbers<unsigned int>(entry, out) || appendNumbers<int>(entry, out) ||
      appendNumbers<float>(entry, out) || appendNumbers<double>(entry, out)) {
    return out;
  }
  // Gathered apart because tftSByte and tftUndefined share the char class, and only the entry's
  // type tells how the values are to be taken.
  std::vector<double> chars;
  if (appendNumbers<char>(entry, chars)) {
    for (double c : chars) out.push_back(entry->type() == tftUndefined ? static_cast<uint8_t>(c) : c);
  }
  return out;
}

// Compares one directory with tiffdump's view of it; returns the number of
// entries compared.
int compareDirectory(const TiffDirectory* d, const DumpedDirectory& dumped, const std::string& path) {
  // Differences are recorded without stopping, so one run reports every tag that is off. Callers
  // check the returned count to be sure that the comparison did not pass by comparing nothing.
  int compared = 0;
  EXPECT_EQ(d->offset(), dumped.offset);
  EXPECT_EQ(d->nextOffset(), dumped.next);
  // The loop below walks only tiffdump's entries, so an extra entry on our side would go unnoticed
  // without this count.
  EXPECT_EQ(d->entryCount(), static_cast<int32_t>(dumped.entries.size())) << path << " directory at " << dumped.offset;
  for (const auto& [tag, want] : dumped.entries) {
    const TiffTagEntry* got = d->findEntry(tag);
    if (!got) {
      ADD_FAILURE() << path << ": tag " << tag << " missing";
      continue;
    }
    ++compared;
    // For these geometry tags a stored SHORT is expected back as tftLong, with its count
    // unchanged.
    const bool widened = want.type == tftShort && TiffDirectory::isLongGeometryTag(tag);
    EXPECT_EQ(got->type(), widened ? tftLong : want.type) << tag;
    EXPECT_EQ(got->count(), want.count) << tag;
    if (want.type == tftAscii) {
      const auto* s = dynamic_cast<const TiffTagEntryT<std::string>*>(got);
      if (!s) {
        ADD_FAILURE() << tag << " is not a text entry";
        continue;
      }
      // An ASCII count includes the terminating zero, which value() leaves out: "hello world" has
      // count 12 and 11 characters to compare.
      EXPECT_EQ(s->value(), unescape(want.values).substr(0, static_cast<size_t>(want.count - 1))) << tag;
      continue;
    }
    // tiffdump lists at most 24 values, then "...".
    std::vector<double> printed;
    const char* p = want.values.c_str();
    // A dot at the start of a value can only be the "..." of a shortened list, since strtod has
    // already consumed the dot inside a number such as 0.5.
    while (*p && *p != '.') {
      char* endp = nullptr;
      const double v = std::strtod(p, &endp);
      // Text that is no number leaves endp at p; without this exit the loop would never advance.
      if (endp == p) break;
      printed.push_back(v);
      p = endp;
      while (*p == ' ') ++p;
    }
    const std::vector<double> ours = numbers(got);
    // Lengths can be compared only for a complete list. For a shortened one, just the printed
    // values are checked against the first of ours.
    if (want.values.find("...") == std::string::npos) {
      EXPECT_EQ(ours.size(), printed.size()) << tag;
    }
    // Keeps the indexing below within ours.
    if (ours.size() < printed.size()) {
      ADD_FAILURE() << tag << ": " << ours.size() << " values";
      continue;
    }
    for (size_t k = 0; k < printed.size(); ++k) {
      // The printed text is rounded, so the tolerance is relative above 1 and absolute below:
      // 0.003 for 300, but 0.00001 for 0.008.
      EXPECT_NEAR(ours[k], printed[k], 1e-5 * std::max(1.0, std::fabs(printed[k]))) << path << " tag " << tag;
    }
  }
  return compared;
}

// Compares every directory of a file's chain with tiffdump's view of it.
int compareWithDump(const std::string& path, const char* mode = "rc") {
  const std::vector<DumpedDirectory> dumped = tiffdump(path);
  EXPECT_FALSE(dumped.empty()) << path;
  TiffImageFile file;
  // The default "rc" keeps strips as stored. With plain "r" a large single strip would be
  // described as several and no longer match tiffdump.
  file.open(path.c_str(), mode);
  int compared = 0;
  for (size_t i = 0; i < dumped.size(); ++i) {
    const TiffDirectory* d = file.directory(static_cast<uint16_t>(i));
    if (!d) {
      ADD_FAILURE() << path << ": directory " << i << " missing";
      return compared;
    }
    compared += compareDirectory(d, dumped[i], path);
  }
  // One index past the dumped directories must find nothing, or we would be following a longer
  // chain than tiffdump.
  EXPECT_EQ(file.directory(static_cast<uint16_t>(dumped.size())), nullptr);
  return compared;
}

// Gives each test a scratch directory and skips it where a tool is absent. Tests build files with
// make and must look at skipped_ before they use the paths.
class TiffTools : public ::testing::Test {
 protected:
  void SetUp() override {
    convert_ = convertTool();
    if (convert_.empty() || !haveTool("tiffcp") || !haveTool("tiffdump")) {
      GTEST_SKIP() << "convert, tiffcp or tiffdump is not installed";
    }
    dir_ = ::testing::TempDir() + "tiff_tools_" + std::to_string(::getpid());
    std::system(("mkdir -p '" + dir_ + "'").c_str());
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, when dir_ is still empty and there is nothing to
    // remove.
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Runs a tool to make a file; skips the test when the tool cannot.
  std::string make(const std::string& name, const std::string& command) {
    const std::string path = dir_ + "/" + name;
    std::system((command + " '" + path + "' >/dev/null 2>&1").c_str());
    if (!nonEmptyFile(path)) {
      // GTEST_SKIP returns from a void function, so it cannot be used here. The flag hands the
      // decision to the test body.
      skipped_ = true;
      return "";
    }
    return path;
  }

  std::string in(const std::string& name) const { return "'" + dir_ + "/" + name + "'"; }

  std::string convert_;
  std::string dir_;
  bool skipped_ = false;
};

TEST_F(TiffTools, ImagesFromConvertAndTiffcp) {
  const std::string rgb = make("rgb.tif", convert_ + " -size 40x30 gradient:red-blue -depth 16 -set comment 'hello world' "
                                                    "-density 300 -compress none");
  const std::string gray = make("gray.tif", convert_ + " -size 9x7 xc:gray50 -colorspace Gray -depth 8 -compress none");
  const std::string planar = make("planar.tif", convert_ + " -size 20x10 xc:orange -interlace plane -compress none");
  const std::string floats = make("float.tif", convert_ + " -size 20x10 gradient: -depth 32 "
                                                         "-define quantum:format=floating-point -compress none");
  if (skipped_) GTEST_SKIP() << "convert could not make the fixtures";

  // One row per strip makes the strip counts below equal to the row counts. Directories 0 to 3
  // follow the argument order: rgb, gray, planar, float.
  const std::string chain = make("chain.tif", "tiffcp -c none -r 1 " + in("rgb.tif") + " " + in("gray.tif") + " " +
                                                  in("planar.tif") + " " + in("float.tif"));
  const std::string bigEndian = make("big.tif", "tiffcp -B -c packbits -r 2 " + in("rgb.tif") + " " + in("gray.tif"));
  const std::string tiles = make("tiles.tif", "tiffcp -B -t -w 16 -l 16 " + in("float.tif") + " " + in("rgb.tif"));
  if (skipped_) GTEST_SKIP() << "tiffcp could not make the fixtures";

  for (const std::string& path : {rgb, gray, planar, floats, chain, bigEndian, tiles}) {
    SCOPED_TRACE(path);
    // The threshold makes sure that tiffdump's lines were really parsed and matched.
    EXPECT_GT(compareWithDump(path), 10);
  }

  // Values known from how the files were made.
  TiffImageFile file;
  file.open(chain.c_str(), "rc");
  const TiffDirectory* first = file.directory(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->imageWidth(), 40u);
  EXPECT_EQ(first->imageLength(), 30u);
  EXPECT_EQ(first->bitsPerSample(), (std::vector<uint16_t>{16, 16, 16}));
  EXPECT_EQ(first->samplesPerPixel(), 3);
  EXPECT_EQ(first->xResolution(), 300.0f);
  EXPECT_EQ(dynamic_cast<TiffTagEntryT<std::string>*>(first->findEntry(270))->value(), "hello world");
  EXPECT_EQ(first->numberOfStrips(), 30u);
  // 40 pixels of 3 samples at 2 bytes each.
  EXPECT_EQ(first->scanlineSize(), 240u);
  EXPECT_EQ(first->stripByteCounts(), std::vector<uint32_t>(30, 240));
  const TiffDirectory* second = file.directory(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->imageWidth(), 9u);
  EXPECT_EQ(second->scanlineSize(), 9u);
  EXPECT_EQ(file.directory(2)->planarConfiguration(), 2);
  // 10 rows in each of 3 planes, one row per strip.
  EXPECT_EQ(file.directory(2)->numberOfStrips(), 30u);
  EXPECT_EQ(file.directory(2)->scanlineSize(), 40u);  // one sample of 20 pixels at 16 bits
  EXPECT_EQ(file.directory(3)->bitsPerSample(), (std::vector<uint16_t>{32}));
  file.close();

  file.open(bigEndian.c_str(), "r");
  EXPECT_TRUE(file.io()->isBigEndian());
  EXPECT_EQ(file.directory(0)->compression(), 32773);
  // 30 rows, two to a strip.
  EXPECT_EQ(file.directory(0)->numberOfStrips(), 15u);
  file.close();

  file.open(tiles.c_str(), "r");
  ASSERT_NE(file.directory(1), nullptr);
  EXPECT_TRUE(file.directory(1)->isTiled());
  // 20x10 pixels need two 16x16 tiles across and one down; the 40x30 image of directory 1 needs 3
  // by 2.
  EXPECT_EQ(file.directory(0)->numberOfTiles(), 2u);
  EXPECT_EQ(file.directory(1)->numberOfTiles(), 6u);
  // 16 pixels of 3 samples at 2 bytes; 16 such rows make the 1536 bytes below.
  EXPECT_EQ(file.directory(1)->tileRowSize(), 96u);
  EXPECT_EQ(file.directory(1)->vTileSize(16), 1536u);
}

// One large uncompressed strip is described as strips of at most 8192 bytes
// when read with the default mode, and left alone with "c".
TEST_F(TiffTools, SingleStripIsSplit) {
  const std::string source = make("wide.tif", convert_ + " -size 300x200 gradient:white-black -compress none");
  if (skipped_) GTEST_SKIP() << "convert could not make the fixture";
  const std::string one = make("one.tif", "tiffcp -c none -r 200 " + in("wide.tif"));
  if (skipped_) GTEST_SKIP() << "tiffcp could not make the fixture";
  EXPECT_GT(compareWithDump(one, "rc"), 10);

  TiffImageFile file;
  file.open(one.c_str(), "rc");
  // The stored strip is noted in "rc" mode first, as the reference for the split description read
  // afterwards.
  const uint32_t offset = file.directory(0)->stripOffsets().at(0);
  const uint32_t bytes = file.directory(0)->stripByteCounts().at(0);
  const uint32_t row = file.directory(0)->scanlineSize();
  EXPECT_EQ(bytes, 200 * row);
  file.close();

  file.open(one.c_str(), "r");
  const TiffDirectory* d = file.directory(0);
  // Whole rows only. If a row took 300 bytes, 27 would fit, and 200 rows would give 8 strips, the
  // last with 11 rows.
  const uint32_t rows = 8192 / row;
  EXPECT_EQ(d->rowsPerStrip(), rows);
  const std::vector<uint32_t> offsets = d->stripOffsets();
  const std::vector<uint32_t> counts = d->stripByteCounts();
  ASSERT_EQ(offsets.size(), (200 + rows - 1) / rows);
  ASSERT_EQ(counts.size(), offsets.size());
  EXPECT_EQ(d->numberOfStrips(), offsets.size());
  uint32_t expectedOffset = offset;
  // The strips must follow each other without gap or overlap and end exactly where the stored
  // strip ends.
  for (size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_EQ(offsets[i], expectedOffset);
    expectedOffset += counts[i];
  }
  EXPECT_EQ(expectedOffset, offset + bytes);
}

// The pixels of a file's first image, read row by row through getImage from
// every sample plane and put together as interleaved samples in host order.
std::vector<uint8_t> decodePixels(const std::string& path) {
  TiffImageFile file;
  file.open(path.c_str(), "r");
  TiffDirectory* d = file.directory(0);
  TiffImage* image = d ? d->getImage() : nullptr;
  if (!image) {
    ADD_FAILURE() << path << ": no image";
    return {};
  }
  const size_t width = d->imageWidth();
  const size_t length = d->imageLength();
  const size_t samples = d->samplesPerPixel();
  // Takes the first sample's depth for all of them, in whole bytes.
  const size_t bytes = d->bitsPerSample().at(0) / 8;
  const bool planes = d->planarConfiguration() == 2;
  std::vector<uint8_t> pixels(width * length * samples * bytes);
  std::vector<uint8_t> row(static_cast<size_t>(image->unitSize()));
  for (size_t s = 0; s < (planes ? samples : 1); ++s) {
    for (size_t y = 0; y < length; ++y) {
      EXPECT_EQ(image->readRow(row.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(s)), 1) << path << " " << y;
      if (!planes) {
        // unitSize serves as the distance between rows here, so it must equal width times samples
        // times bytes.
        std::memcpy(&pixels[y * row.size()], row.data(), row.size());
        continue;
      }
      for (size_t x = 0; x < width; ++x) {
        // Spreads one plane's samples to their interleaved places: with 3 samples of 8 bits,
        // column 1 of row 0 in plane 2 lands at (0 + 1) * 3 + 2 = 5.
        std::memcpy(&pixels[((y * width + x) * samples + s) * bytes], &row[x * bytes], bytes);
      }
    }
  }
  return pixels;
}

// tiffcp rewrites convert's images with strips of other sizes, PackBits,
// big-endian order, separate planes and FillOrder 2; every variant reads to
// the samples convert itself decodes.
TEST_F(TiffTools, StripImagesReadAsConvertDecodesThem) {
  struct Source {
    std::string name;
    std::string making;
    int depth;
    std::vector<std::string> variants;  // tiffcp separates planes of 8-bit samples only
  };
  // With 23 rows, most of these strip heights leave a shorter last strip: 5 rows per strip gives
  // four full strips and one of 3. A height of 23 puts the image into a single strip.
  const std::vector<std::string> common = {"-c none -r 5", "-c packbits -r 4", "-B -c packbits -r 3",
                                           "-f lsb2msb -c none -r 2", "-f lsb2msb -c packbits -r 23"};
  std::vector<std::string> planes = common;
  planes.insert(planes.end(), {"-p separate -c none -r 5", "-p separate -B -c packbits -r 7"});
  const Source sources[] = {
      {"rgb16.tif", " -size 37x23 gradient:red-blue -depth 16 -compress none", 16, common},
      {"check8.tif", " -size 37x23 pattern:checkerboard -type TrueColor -depth 8 -compress none", 8, planes},
  };
  for (const Source& source : sources) {
    const std::string original = make(source.name, convert_ + source.making);
    if (skipped_) GTEST_SKIP() << "convert could not make the fixtures";
    // The rgb format is bare interleaved samples without a header, and LSB order matches the host
    // order that decodePixels returns.
    const std::string raw = run(convert_ + " " + in(source.name) + " -depth " + std::to_string(source.depth) +
                                " -endian LSB rgb:- 2>/dev/null");
    const std::vector<uint8_t> want(raw.begin(), raw.end());
    // 2553 bytes at 8 bits and 5106 at 16. A convert that failed or printed something else stops
    // the test here.
    ASSERT_EQ(want.size(), 37u * 23 * 3 * (source.depth / 8)) << source.name;
    EXPECT_EQ(decodePixels(original), want) << source.name;
    int k = 0;
    for (const std::string& variant : source.variants) {
      // The running number keeps each variant in a file of its own, such as 0check8.tif, beside
      // the source it is made from.
      const std::string path = make(std::to_string(k++) + source.name, "tiffcp " + variant + " " + in(source.name));
      if (skipped_) GTEST_SKIP() << "tiffcp could not make the fixtures";
      EXPECT_EQ(decodePixels(path), want) << source.name << " " << variant;
    }
  }
}

// tiffdump reads the structures we write with the entries we wrote, in
// the chain and in the EXIF, GPS and interoperability sub-directories.
TEST_F(TiffTools, WrittenTreesReadByTiffdump) {
  for (const bool big : {false, true}) {
    const std::string path = dir_ + (big ? "/tree_mm.tif" : "/tree_ii.tif");
    TiffImageFile file;
    file.open(path.c_str(), big ? "wb" : "w");
    tifftest::buildExifTree(file);
    // The file has to be closed before tiffdump, a separate process, reads it.
    file.close();
    // buildExifTree puts 14 entries in the main directory and 7 in the chained one;
    // sub-directories are not part of the chain.
    EXPECT_EQ(compareWithDump(path, "r"), 14 + 7);

    TiffImageFile read;
    read.open(path.c_str(), "r");
    const TiffDirectory* main = read.directory(0);
    ASSERT_NE(main, nullptr);
    const TiffDirectory* exif = main->subDirectory(34665, 0);
    ASSERT_NE(exif, nullptr);
    const TiffDirectory* subs[] = {exif, main->subDirectory(34853, 0), exif->subDirectory(40965, 0)};
    for (const TiffDirectory* sub : subs) {
      ASSERT_NE(sub, nullptr);
      // Sub-directories are reachable only through their parent's pointer entry, so tiffdump is
      // sent to the offset we read. Exactly one directory must come back, as none of them chains
      // to another.
      const std::vector<DumpedDirectory> dumped = tiffdump(path, sub->offset());
      ASSERT_EQ(dumped.size(), 1u) << sub->offset();
      // Equality means that no entry of the sub-directory was left uncompared.
      EXPECT_EQ(compareDirectory(sub, dumped[0], path), sub->entryCount());
    }
  }
}

}  // namespace
