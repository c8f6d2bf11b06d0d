/*
 * Checks how noise profiles are written, read and refused, both as files and in the fixed-size
 * project area. One data path starts at makeProfile, which builds a profile from a seed and hands
 * it to the writer under test. The other starts at a FileImage, which writeLayout turns into the
 * bytes of a chosen version without using that writer. Damage tests edit the image or its bytes,
 * read them into a target that already holds content, and compare snapshots from before and after.
 * Near the end, seeded random mutations drive the same reader, and whatever it accepts must
 * survive a rewrite.
 */
#include "engine/profiles/noise_profile_file.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <locale.h>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/profiles/file_version_table.h"
#include "engine/profiles/preset_file.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/image.h"
#include "engine/runtime/mem_file.h"
#include "engine/runtime/range_coder.h"
#include "tests/support/test_child.h"
#include "tests/support/write_limit.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- Test profiles ----

struct Shape {
  // Tests fill this struct with designated initializers, so they must name the fields in the order
  // declared here. A width of 0 leaves out the sample whatever the height is.
  int sampleWidth = 0;  // 0: no sample
  int sampleHeight = 0;
  int64_t exifBytes = 0;
  // The defaults of 14 and 40 take 15 and 41 bytes in a file with their NULs. The layout tests
  // have these numbers in their offsets, so changing a default moves every offset they use.
  size_t nameBytes = 14;
  size_t descriptionBytes = 40;
  bool ready = true;
  uint32_t seed = 1;
};

// Draws every value from the caller's generator in a fixed order, so one seed gives the same model
// each time. Adding or reordering a draw changes all later content made from that seed. The reset
// comes first because the loops do not reach every offset pair.
void fillModel(NoiseParameters& model, std::mt19937& rng) {
  model.reset();
  std::uniform_real_distribution<float> value(0.01f, 5.0f);
  // Drawn as int because the standard distributions do not accept int8_t; the narrowing cast below
  // loses nothing, since the reader's limit of 24 fits in a signed byte.
  std::uniform_int_distribution<int> offset(-kProfileMaxPassOffset, kProfileMaxPassOffset);
  for (float& v : model.values) v = value(rng);
  SADFilterParams& sad = model.sadFilterParams;
  for (auto& level : sad.passWeight)
    for (float& w : level) w = value(rng);
  // Pairs from kSADUsedPairCount upwards keep what reset gave them. The reader does not check
  // their range, so random values there would prove nothing.
  for (auto& level : sad.passOffsets)
    for (auto& pass : level)
      for (int pair = 0; pair < kSADUsedPairCount; ++pair)
        for (int8_t& c : pass[pair]) c = static_cast<int8_t>(offset(rng));
  for (auto& round : sad.scoreLow)
    for (float& s : round) s = value(rng);
  for (auto& round : sad.scoreHigh)
    for (float& s : round) s = value(rng);
}

// Packs three planes of a smooth, slightly noisy sample into the profile.
void attachSample(NoiseProfile& p, int width, int height, std::mt19937& rng) {
  // Clears any earlier sample before the plane pointers below are overwritten. The ASSERT macros
  // leave just this function: after a failure samplesPresent is not set and makeProfile carries on
  // with the rest of the profile.
  p.dropSamples();
  const int64_t n = int64_t{width} * height;
  for (int c = 0; c < 3; ++c) {
    Bytes plane(static_cast<size_t>(n));
    // A horizontal ramp with noise of 0 to 4, shifted by 40 per plane. Plane 2 at column 10 gives
    // 80 + 10 + 0..4, so 90 to 94. The widths used in these tests are at most 40, which keeps the
    // sum far below 256 and free of wraparound.
    for (int64_t i = 0; i < n; ++i) plane[i] = static_cast<uint8_t>(40 * c + (i % width) + (rng() % 5));
    // Room for data that grows when packed: a 24 by 20 sample has 480 pixels and gets 2 * 480 + 64
    // = 1024 bytes. The ASSERT on the length below catches a failed compression.
    const int32_t capacity = static_cast<int32_t>(2 * n + 64);
    auto* packed = static_cast<uint8_t*>(Malloc(capacity, 1));
    ASSERT_NE(packed, nullptr);
    const int32_t length = rangeCompress(plane.data(), n, packed, capacity);
    ASSERT_GT(length, 0);
    // The buffer passes to the profile here and is not freed in this function. It comes from the
    // engine's Malloc, not from new, and a replacement must keep to that allocator.
    p.samplePlanes[c] = packed;
    p.sampleLengths[c] = length;
  }
  // The dimensions and the present flag are set after all three planes are in place, so a profile
  // marked as having samples has every plane and length filled.
  p.sampleWidth = width;
  p.sampleHeight = height;
  p.samplesPresent = 1;
}

// Builds a complete profile that depends on the shape alone. Several fields are set to values that
// differ from what a load produces, so that a test can tell a stored field from one the reader
// sets itself. One generator serves the models, the auxiliary data and the sample, in that order.
std::unique_ptr<NoiseProfile> makeProfile(const Shape& shape) {
  auto p = std::make_unique<NoiseProfile>();
  std::mt19937 rng(shape.seed);
  p->colorSpace = 2;
  for (NoiseParameters& model : p->models) fillModel(model, rng);
  for (AFT_NoiseParams& block : p->auxiliaryBlocks) {
    // Treats the block as a flat run of kFloatCount floats, which requires the struct to hold
    // nothing else. Values lie between 0 and 0.999.
    auto* words = reinterpret_cast<float*>(&block);
    for (int i = 0; i < AFT_NoiseParams::kFloatCount; ++i) words[i] = 0.001f * static_cast<float>(rng() % 1000);
  }
  for (float& w : p->auxiliaryWords) w = static_cast<float>(rng() % 256);
  p->ready = shape.ready ? 1 : 0;
  p->sizeClass = 3;
  p->clipping[1] = 1;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 9; ++k) {
      NoiseLevelRecord& r = p->levels[c][k];
      // Values rise from 0.5 at [0][0] to 0.5 + 0.1 * 26 = 3.1 at [2][8], so no two records are
      // alike and a swapped channel or level shows up. The last record goes past 3 and sets
      // aboveThree.
      r.value = 0.5f + 0.1f * static_cast<float>(c * 9 + k);
      for (int b = 0; b < 5; ++b) r.bandFactors[b] = 1.0f + 0.01f * static_cast<float>(b + k);
      r.measurementCount = k % 3;
      r.setWithoutMeasurement = k == 4;
      r.doubtful = k == 5;
      r.aboveThree = r.value > 3.0f;
    }
  // Must follow the loop that fills the levels, as it records them. The round-trip test expects
  // snapshotValid to be 0 after loading, which shows that the snapshot is not stored.
  p->saveLevelsSnapshot();
  // Differs on purpose from the 3 that a freshly loaded profile reports, so a merge mode that
  // leaked into the file would be noticed.
  p->fineTuneMergeMode = 0;
  std::string name(shape.nameBytes, 'N');
  std::string description(shape.descriptionBytes, 'd');
  if (!name.empty()) name[0] = 'C';
  // A line break inside the description shows that the text is stored up to its NUL and not up to
  // the end of a line.
  if (description.size() > 3) description[3] = '\n';
  // Copies the characters without a NUL, so the terminator has to be there already in the zero
  // bytes of the new profile. Lengths stay within the 50 and 500 characters that the reader
  // accepts.
  std::memcpy(p->deviceName, name.data(), name.size());
  std::memcpy(p->deviceDescription, description.data(), description.size());
  p->sourceSignature = 0xABCDEF01u;
  p->fieldLayout = 1;
  p->frameWidth = 1920;
  p->frameHeight = 540;
  p->gammaMode = 1;
  p->areaWidth = 300;
  p->areaHeight = 200;
  for (int i = 0; i < kProfileReservedTailBytes; ++i) p->reservedTail[i] = static_cast<uint8_t>(i * 7 + 1);
  // The sample is attached after all other random draws, so its presence does not change the
  // models or levels made from the same seed.
  if (shape.sampleWidth > 0) {
    attachSample(*p, shape.sampleWidth, shape.sampleHeight, rng);
    // Reading sets the area from the sample: such a profile keeps its signature.
    p->areaWidth = shape.sampleWidth;
    p->areaHeight = shape.sampleHeight;
  }
  if (shape.exifBytes > 0) {
    p->exifBlock.allocate(shape.exifBytes);
    for (int64_t i = 0; i < shape.exifBytes; ++i) p->exifBlock.data[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  // Has to stay last: the signature is compared with that of the loaded profile, and a field
  // changed after this call would leave it out of date. Tests that edit a finished profile without
  // calling it again do not compare signatures.
  p->updateSignature();
  return p;
}

// Copies the object representation, padding included, so two values are equal here when every byte
// matches and not just every member.
template <typename T>
Bytes rawBytes(const T& value) {
  const auto* b = reinterpret_cast<const uint8_t*>(&value);
  return Bytes(b, b + sizeof(T));
}

// Takes byte offsets into the object, with end not included. Callers pass offsetof values, so what
// is compared follows the declaration order in NoiseProfile: a member moved into or out of a range
// silently joins or leaves the check.
Bytes regionBytes(const NoiseProfile& p, size_t begin, size_t end) {
  const auto* b = reinterpret_cast<const uint8_t*>(&p);
  return Bytes(b + begin, b + end);
}

// Everything a file carries, compared field by field.
void expectSameStoredContent(const NoiseProfile& got, const NoiseProfile& want, bool withSamples = true) {
  // The + 3 takes in the three clipping bytes at the end of the range. Everything declared between
  // colorSpace and clipping is covered without being named.
  EXPECT_EQ(regionBytes(got, offsetof(NoiseProfile, colorSpace), offsetof(NoiseProfile, clipping) + 3),
            regionBytes(want, offsetof(NoiseProfile, colorSpace), offsetof(NoiseProfile, clipping) + 3));
  EXPECT_EQ(rawBytes(got.levels), rawBytes(want.levels));
  EXPECT_EQ(regionBytes(got, offsetof(NoiseProfile, sourceSignature), offsetof(NoiseProfile, exifBlock)),
            regionBytes(want, offsetof(NoiseProfile, sourceSignature), offsetof(NoiseProfile, exifBlock)));
  // Compared as strings, because bytes behind the NUL are not part of the stored text.
  EXPECT_STREQ(got.deviceName, want.deviceName);
  EXPECT_STREQ(got.deviceDescription, want.deviceDescription);
  // Fatal, since the memcmp below reads want's length from both buffers. As in any helper, the
  // ASSERT returns to the caller, which goes on with its own checks.
  ASSERT_EQ(got.exifBlock.length, want.exifBlock.length);
  if (want.exifBlock.length > 0) {
    EXPECT_EQ(std::memcmp(got.exifBlock.data, want.exifBlock.data, static_cast<size_t>(want.exifBlock.length)), 0);
  }
  const bool samples = withSamples && want.samplesPresent == 1;
  ASSERT_EQ(got.samplesPresent, samples ? 1 : 0);
  if (samples) {
    EXPECT_EQ(got.sampleWidth, want.sampleWidth);
    EXPECT_EQ(got.sampleHeight, want.sampleHeight);
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(got.sampleLengths[c], want.sampleLengths[c]);
      // The loaded profile must own separate buffers; equal pointers would mean two profiles
      // releasing the same memory.
      EXPECT_NE(got.samplePlanes[c], want.samplePlanes[c]);
      EXPECT_EQ(std::memcmp(got.samplePlanes[c], want.samplePlanes[c], static_cast<size_t>(want.sampleLengths[c])), 0);
    }
  }
}

// A profile's whole observable state, for "left unchanged" checks.
Bytes snapshotOf(const NoiseProfile& p) {
  // The raw copy leaves out exifBlock, which refers to its data through a pointer. Its bytes, and
  // those of the packed planes, are appended by content further down, so a change inside a buffer
  // is seen even if pointer and length stay the same.
  Bytes b = regionBytes(p, offsetof(NoiseProfile, colorSpace), offsetof(NoiseProfile, exifBlock));
  Bytes tail = regionBytes(p, offsetof(NoiseProfile, deviceName), sizeof(NoiseProfile));
  b.insert(b.end(), tail.begin(), tail.end());
  if (p.exifBlock.length > 0) b.insert(b.end(), p.exifBlock.data, p.exifBlock.data + p.exifBlock.length);
  if (p.samplesPresent == 1)
    for (int c = 0; c < 3; ++c) b.insert(b.end(), p.samplePlanes[c], p.samplePlanes[c] + p.sampleLengths[c]);
  return b;
}

// ---- A writer of every layout, independent of the one under test ----

// The stored fields of a profile file, for any version. Sizes and lengths
// can be set to anything, to craft damaged files.
struct FileImage {
  // The defaults describe a valid, ready file of version 805 without samples or EXIF. A test
  // changes just the field it is about, and any result other than 0 can then be put down to that
  // change.
  std::string tag = "805";
  uint16_t marker = kProfileFileMarker;
  uint8_t readyFlags = kProfileFlagReadyValid | kProfileFlagReady;
  uint8_t key = 0x5D;
  std::string name = "Test camera";
  std::string description = "line 1\nline 2";
  uint8_t colorSpace = 1;
  std::vector<NoiseParameters> models = std::vector<NoiseParameters>(6);
  AFT_NoiseParams auxiliaryBlocks[3] = {};
  int32_t sizeClass = 4;
  uint8_t clipping[3] = {0, 0, 1};
  float auxiliaryWords[3] = {1.5f, 2.5f, 3.5f};
  NoiseLevelRecord levels[3][9] = {};
  bool samples = false;
  int32_t sampleWidth = 0, sampleHeight = 0;
  Bytes planes[3];
  // Lets the stored length disagree with the bytes that follow it. A negative entry means the real
  // size, so a stored length of -1 has to be given as 4294967295, which the cast to 32 bits in
  // writeLayout turns back into -1.
  int64_t storedPlaneLength[3] = {-1, -1, -1};  // >= 0: stored instead of the real length
  bool exif = false;
  Bytes exifBytes;
  int64_t storedExifLength = -1;
  // Seven consecutive 4-byte fields. The tests read them back as sourceSignature in [0],
  // fieldLayout in [1], frameWidth in [2] and areaWidth in [5].
  int32_t frame[7] = {0x01020304, 3, 720, 576, 0, 64, 48};  // sourceSignature .. areaHeight
  uint8_t tail[kProfileReservedTailBytes] = {};
};

// Copies what a file stores out of a profile, so that writeLayout can give the bytes expected from
// the writer under test. The tag and key keep their defaults; a caller comparing bytes has to set
// the key the writer used.
FileImage imageOf(const NoiseProfile& p, bool withSamples = true) {
  FileImage f;
  f.readyFlags = static_cast<uint8_t>(kProfileFlagReadyValid | (p.ready == 1 ? kProfileFlagReady : 0));
  f.name = p.deviceName;
  f.description = p.deviceDescription;
  f.colorSpace = static_cast<uint8_t>(p.colorSpace);
  for (int m = 0; m < 6; ++m) f.models[m] = p.models[m];
  std::memcpy(f.auxiliaryBlocks, p.auxiliaryBlocks, sizeof f.auxiliaryBlocks);
  f.sizeClass = p.sizeClass;
  std::memcpy(f.clipping, p.clipping, 3);
  std::memcpy(f.auxiliaryWords, p.auxiliaryWords, sizeof f.auxiliaryWords);
  std::memcpy(f.levels, p.levels, sizeof f.levels);
  f.samples = withSamples && p.samplesPresent == 1;
  if (f.samples) {
    f.sampleWidth = p.sampleWidth;
    f.sampleHeight = p.sampleHeight;
    for (int c = 0; c < 3; ++c) f.planes[c].assign(p.samplePlanes[c], p.samplePlanes[c] + p.sampleLengths[c]);
  }
  f.exif = p.exifBlock.length > 0;
  if (f.exif) f.exifBytes.assign(p.exifBlock.data, p.exifBlock.data + p.exifBlock.length);
  // Reads 28 bytes starting at sourceSignature, which relies on the profile declaring the seven
  // fields one after the other, each 4 bytes wide and in the file's order.
  std::memcpy(f.frame, &p.sourceSignature, sizeof f.frame);
  std::memcpy(f.tail, p.reservedTail, sizeof f.tail);
  return f;
}

// Writes the layout of the image's tag (a tag not in the table: the current
// one). Versions that the reader refuses early get only what it reads.
Bytes writeLayout(const FileImage& f) {
  // Steers everything below by table position, with -1 for an unknown tag. Comparisons that select
  // old versions therefore also need k >= 0, or a tag such as 900 would be cut short instead of
  // getting the current layout. Inserting a row into the version table shifts these numbers.
  const int k = findFileVersion(f.tag.c_str());
  MemFile file(&standardAllocator);
  uint8_t header[kProfileHeaderBytes] = {};
  std::memcpy(header, f.tag.data(), std::min<size_t>(f.tag.size(), 3));
  // The marker is stored low byte first: 0xA38C lies in the file as 8C A3. Byte 3 and bytes 8 to
  // 11 stay zero.
  header[4] = static_cast<uint8_t>(f.marker);
  header[5] = static_cast<uint8_t>(f.marker >> 8);
  // The sample and EXIF bits come from the booleans that also decide which blocks are written, so
  // flags and content agree unless a test patches byte 6 afterwards.
  header[6] = static_cast<uint8_t>(f.readyFlags | (f.samples ? kProfileFlagSamples : 0) |
                                   (f.exif ? kProfileFlagExif : 0));
  // The key is stored in plain form, as the reader needs it before it can unscramble anything that
  // follows.
  header[7] = f.key;
  file.write(header, sizeof header);
  if (k >= 0 && k <= 1) return Bytes(file.data, file.data + file.size());

  // The size + 1 stores the NUL. No limit applies here, so a name of 60 characters goes out whole
  // and the reader has to refuse it.
  file.write(f.name.c_str(), static_cast<int64_t>(f.name.size() + 1));
  file.write(f.description.c_str(), static_cast<int64_t>(f.description.size() + 1));
  file.write(&f.colorSpace, 1);
  if (k >= 0 && k <= 4) return Bytes(file.data, file.data + file.size());

  const bool oldLayout = k >= 5 && k <= 8;
  // Fills blocks that the reader passes over with a varying pattern instead of zeros. A reader
  // that skipped the wrong number of bytes would then take visible junk for the levels that
  // follow.
  auto skipped = [&](int n) {
    Bytes junk(n);
    for (int i = 0; i < n; ++i) junk[i] = static_cast<uint8_t>(i * 31 + n);
    file.writeScrambled(junk.data(), n, f.key);
  };
  if (k == 5 || k == 6) skipped(kProfileSkipBlock20q);
  if (k == 7) skipped(kProfileSkipBlock301);
  if (oldLayout) skipped(kProfileSkipBlockBefore800);

  if (!oldLayout) {
    // From here to the byte after the levels everything is scrambled, in this order. The
    // byte-for-byte test compares the result with the real writer, so the order has to match it
    // exactly.
    for (const NoiseParameters& m : f.models) file.writeScrambled(&m, sizeof m, f.key);
    for (const AFT_NoiseParams& a : f.auxiliaryBlocks) file.writeScrambled(&a, sizeof a, f.key);
    file.writeScrambled(&f.sizeClass, 4, f.key);
    for (const uint8_t& c : f.clipping) file.writeScrambled(&c, 1, f.key);
    for (const float& w : f.auxiliaryWords) file.writeScrambled(&w, 4, f.key);
    for (const auto& channel : f.levels) file.writeScrambled(channel, sizeof channel, f.key);
  } else {
    for (const auto& channel : f.levels) {
      // Old files hold no models, and their level records have fewer band factors. The copy takes
      // as many as the old record has room for; the fifth is lost and reads back as 1.0.
      OldNoiseLevelRecord old[9] = {};
      for (int i = 0; i < 9; ++i) {
        old[i].value = channel[i].value;
        std::memcpy(old[i].bandFactors, channel[i].bandFactors, sizeof old[i].bandFactors);
        old[i].measurementCount = channel[i].measurementCount;
        old[i].setWithoutMeasurement = channel[i].setWithoutMeasurement;
        old[i].doubtful = channel[i].doubtful;
        old[i].aboveThree = channel[i].aboveThree;
      }
      file.writeScrambled(old, sizeof old, f.key);
    }
  }
  const uint8_t one = 1;
  file.writeScrambled(&one, 1, f.key);

  if (f.samples) {
    file.write(&f.sampleWidth, 4);
    file.write(&f.sampleHeight, 4);
    // Plane lengths and packed planes are stored unscrambled. The EXIF block further down differs:
    // its length is plain but its bytes are scrambled.
    for (int c = 0; c < 3; ++c) {
      const int32_t length =
          static_cast<int32_t>(f.storedPlaneLength[c] >= 0 ? f.storedPlaneLength[c] : f.planes[c].size());
      file.write(&length, 4);
      file.write(f.planes[c].data(), static_cast<int64_t>(f.planes[c].size()));
    }
  }
  if (f.exif) {
    const uint32_t length =
        static_cast<uint32_t>(f.storedExifLength >= 0 ? f.storedExifLength : f.exifBytes.size());
    file.write(&length, 4);
    file.writeScrambled(f.exifBytes.data(), static_cast<int64_t>(f.exifBytes.size()), f.key);
  }
  // The trailing fields grew with the versions. 20q and 20r end before the signature, 301 and 502
  // end right after it, and from 800 on the other six fields (24 bytes) and the reserved tail
  // follow.
  if (k >= 7 || k == -1) file.write(&f.frame[0], 4);
  if (k >= 9 || k == -1) {
    file.write(&f.frame[1], 24);
    file.write(f.tail, sizeof f.tail);
  }
  return Bytes(file.data, file.data + file.size());
}

// A valid image with recognisable numbers: band factors run 1.0, 1.125, 1.25, 1.375, 1.5, all
// exact in binary, so tests can compare them with ==. The tail counts down from 200, which makes
// tail[0] distinct from the 0 of a tail that was not kept.
FileImage plainImage() {
  FileImage f;
  std::mt19937 rng(7);
  for (NoiseParameters& m : f.models) fillModel(m, rng);
  for (auto& channel : f.levels)
    for (NoiseLevelRecord& r : channel) {
      r.value = 1.25f;
      for (int b = 0; b < 5; ++b) r.bandFactors[b] = 1.0f + 0.125f * b;
      r.measurementCount = 2;
    }
  for (int i = 0; i < kProfileReservedTailBytes; ++i) f.tail[i] = static_cast<uint8_t>(200 - i);
  return f;
}

// Builds a whole profile just to get three properly packed planes, then copies those and the
// dimensions. The other fields of the image stay as the caller set them.
void addSample(FileImage& f, int width, int height) {
  auto p = makeProfile({.sampleWidth = width, .sampleHeight = height});
  FileImage withSample = imageOf(*p);
  f.samples = true;
  f.sampleWidth = width;
  f.sampleHeight = height;
  for (int c = 0; c < 3; ++c) f.planes[c] = withSample.planes[c];
}

// Reads from memory and gives the reader's answer: 0 accepted, 2 format error, 3 wrong marker, 4 a
// version that is refused, 5 an unknown version, 6 an old layout accepted without the samples a
// rebuild needs. After 0 and 6 the target holds the new content; after the others it must be
// unchanged.
int readBytes(NoiseProfile& target, const Bytes& bytes, bool* rebuild = nullptr) {
  bool ignored = false;
  return target.readFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), rebuild ? rebuild : &ignored);
}

// Gives each test its own folder, so tests can run side by side and count directory entries
// without seeing each other's files.
class NoiseProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vv_dnp_XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable array. If
    // it fails, the test body is skipped.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static void writeFile(const std::string& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  static Bytes readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string dir_;
};

// ---- The current layout ----

TEST_F(NoiseProfileFileTest, WriterProducesTheLayoutByteForByte) {
  auto p = makeProfile({.sampleWidth = 24, .sampleHeight = 20, .exifBytes = 301});
  for (bool withSamples : {true, false}) {
    Bytes area(kProjectProfileAreaBytes);
    int64_t size = 0;
    ASSERT_EQ(p->writeToBuffer(area.data(), kProjectProfileAreaBytes, &size, withSamples), 0);
    area.resize(static_cast<size_t>(size));

    FileImage f = imageOf(*p, withSamples);
    // The project area is written with a fixed key, so its bytes can be predicted. saveToFile may
    // choose another key and cannot be compared this way.
    f.key = kProfileFixedKey;
    EXPECT_EQ(area, writeLayout(f)) << "withSamples " << withSamples;

    // The plain parts at their offsets.
    const Bytes header = {'8', '0', '5', 0, 0x8C, 0xA3,
                          static_cast<uint8_t>(withSamples ? 0x0F : 0x0E), kProfileFixedKey, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(area.begin(), area.begin() + 12), header);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data()) + 12), p->deviceName);
    EXPECT_EQ(area[12 + 15 + 41], 2);  // colour space after both texts and their NULs
    // The sum adds to the fixed part both texts with their NULs, 4 bytes of EXIF length and the
    // 301 EXIF bytes. Samples add 8 bytes for width and height, 12 for three lengths, and the
    // packed planes.
    int64_t expected = kProfileFixedBodyBytes + 15 + 41 + 4 + 301;
    if (withSamples) expected += 8 + 12 + p->sampleLengths[0] + p->sampleLengths[1] + p->sampleLengths[2];
    EXPECT_EQ(size, expected);
    EXPECT_EQ(Bytes(area.end() - 52, area.end()), rawBytes(p->reservedTail));
    // The seven 4-byte fields take 28 bytes and lie just before the 52-byte tail, hence 80 bytes
    // from the end.
    EXPECT_EQ(Bytes(area.end() - 80, area.end() - 52),
              regionBytes(*p, offsetof(NoiseProfile, sourceSignature), offsetof(NoiseProfile, reservedTail)));
  }
}

TEST_F(NoiseProfileFileTest, SavedFilesAreScrambledWithANonZeroKey) {
  auto p = makeProfile({});
  // Saves several times, because a zero key that turns up just now and then could slip past a
  // single save.
  for (int i = 0; i < 8; ++i) {
    const std::string f = path(std::string("k").append(std::to_string(i)).append(".dnp"));
    ASSERT_EQ(p->saveToFile(f.c_str(), true), 0);
    const Bytes bytes = readFile(f);
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_NE(bytes[7], 0);
    // The first model does not lie in the file as it does in memory.
    const size_t modelStart = 12 + 15 + 41 + 1;
    EXPECT_NE(Bytes(bytes.begin() + modelStart, bytes.begin() + modelStart + 64),
              Bytes(reinterpret_cast<const uint8_t*>(&p->models[0]),
                    reinterpret_cast<const uint8_t*>(&p->models[0]) + 64));
  }
}

struct RoundTripCase {
  const char* name;
  bool viaFile;
  Shape shape;
};

TEST_F(NoiseProfileFileTest, RoundTripsKeepContentAndSignature) {
  const RoundTripCase cases[] = {
      {"file, bare", true, {}},
      {"file, samples and EXIF", true, {.sampleWidth = 33, .sampleHeight = 17, .exifBytes = 500}},
      {"file, longest texts", true, {.nameBytes = 50, .descriptionBytes = 500}},
      {"file, empty texts, not ready", true, {.nameBytes = 0, .descriptionBytes = 0, .ready = false}},
      {"area, bare", false, {}},
      {"area, EXIF 8000", false, {.exifBytes = 8000}},
      {"area, samples", false, {.sampleWidth = 16, .sampleHeight = 16}},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = makeProfile(c.shape);
    NoiseProfile loaded;
    // Starts as true so that the check below fails unless the reader clears it.
    bool rebuild = true;
    if (c.viaFile) {
      const std::string f = path("p.dnp");
      ASSERT_EQ(p->saveToFile(f.c_str(), true), 0);
      ASSERT_EQ(loaded.loadFromFile(f.c_str(), &rebuild), 0);
    } else {
      // The area is filled with 0xEE and read back at its full length, not the written size. The
      // reader has to stop at the last field and ignore what lies behind it, as it would in a
      // project.
      Bytes area(kProjectProfileAreaBytes, 0xEE);
      int64_t size = 0;
      ASSERT_EQ(p->writeToBuffer(area.data(), kProjectProfileAreaBytes, &size, true), 0);
      ASSERT_EQ(loaded.readFromBuffer(area.data(), kProjectProfileAreaBytes, &rebuild), 0);
    }
    EXPECT_FALSE(rebuild);
    expectSameStoredContent(loaded, *p);
    EXPECT_EQ(loaded.ready, p->ready);
    EXPECT_EQ(loaded.signature, p->signature);
    EXPECT_EQ(loaded.fineTuneMergeMode, 3);  // not stored
    EXPECT_EQ(loaded.snapshotValid, 0);
  }
}

TEST_F(NoiseProfileFileTest, NamesAsLongAsTheFolderTakesAreSavedAndLoaded) {
  auto p = makeProfile({});
  // The lengths include the 4 characters of the extension: 251 times n plus .dnp gives 255, the
  // longest file name common Linux file systems take. A save that needed a longer helper name
  // beside the target would fail here.
  for (size_t length : {size_t(250), size_t(255)}) {
    SCOPED_TRACE(length);
    const std::string f = path(std::string(length - 4, 'n') + ".dnp");
    ASSERT_EQ(p->saveToFile(f.c_str(), true), 0);
    NoiseProfile loaded;
    bool rebuild = true;
    ASSERT_EQ(loaded.loadFromFile(f.c_str(), &rebuild), 0);
    expectSameStoredContent(loaded, *p);
    // One directory entry means the save left nothing behind but the profile itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    fs::remove(f);
  }
}

TEST_F(NoiseProfileFileTest, ReadyTravelsAsFlagBitThree) {
  auto p = makeProfile({.ready = false});
  Bytes area(kProjectProfileAreaBytes);
  int64_t size = 0;
  ASSERT_EQ(p->writeToBuffer(area.data(), kProjectProfileAreaBytes, &size, false), 0);
  area.resize(static_cast<size_t>(size));
  EXPECT_EQ(area[6], kProfileFlagReadyValid);

  // Bit 0x04 says that bit 0x08 carries a meaning. With 0x04 alone the profile is not ready, with
  // 0x0C it is. Without 0x04 the ready bit is ignored and the profile counts as ready, for both
  // 0x00 and 0x08.
  const struct {
    uint8_t flags;
    uint8_t ready;
  } cases[] = {{0x04, 0}, {0x0C, 1}, {0x00, 1}, {0x08, 1}};
  for (const auto& c : cases) {
    area[6] = c.flags;
    NoiseProfile loaded;
    ASSERT_EQ(readBytes(loaded, area), 0);
    EXPECT_EQ(loaded.ready, c.ready) << "flags " << int(c.flags);
  }
}

TEST_F(NoiseProfileFileTest, SamplesAreWrittenOnlyWhenAsked) {
  auto p = makeProfile({.sampleWidth = 40, .sampleHeight = 30});
  // Makes the stored area differ from the 40 by 30 sample, so the two loads can be told apart:
  // without samples the stored 320 by 240 comes back, with samples the sample's own size replaces
  // it.
  p->areaWidth = 320;  // an area larger than the kept sample
  p->areaHeight = 240;
  const std::string f = path("s.dnp");

  ASSERT_EQ(p->saveToFile(f.c_str(), false), 0);
  NoiseProfile without;
  ASSERT_EQ(without.loadFromFile(f.c_str(), nullptr), 0);
  EXPECT_EQ(without.samplesPresent, 0);
  EXPECT_EQ(without.areaWidth, 320);
  EXPECT_EQ(without.areaHeight, 240);

  ASSERT_EQ(p->saveToFile(f.c_str(), true), 0);
  NoiseProfile with;
  ASSERT_EQ(with.loadFromFile(f.c_str(), nullptr), 0);
  ASSERT_EQ(with.samplesPresent, 1);
  EXPECT_EQ(with.areaWidth, 40);
  EXPECT_EQ(with.areaHeight, 30);
  // Compares unpacked pixels and not just packed bytes, 40 * 30 = 1200 per plane.
  Image a, b;
  ASSERT_TRUE(with.unpackSampleImage(&a));
  ASSERT_TRUE(p->unpackSampleImage(&b));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(std::memcmp(a.planes[c], b.planes[c], 40 * 30), 0);
}

TEST_F(NoiseProfileFileTest, ProjectAreaTakesWhatFitsAndOtherwiseStaysUntouched) {
  // Both limits come to the same total. Texts of 50 and 500 take 51 + 501 bytes, and with 4 + 9735
  // that makes 10291 above the fixed part; empty texts take 1 + 1, and with 4 + 10285 that is
  // 10291 again. One more EXIF byte no longer fits.
  const struct {
    size_t nameBytes, descriptionBytes;
    int64_t exifBytes;
    int result;
  } cases[] = {
      {14, 40, 8000, 0},  {14, 40, 12000, 3}, {50, 500, 9735, 0},
      {50, 500, 9736, 3}, {0, 0, 10285, 0},   {0, 0, 10286, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exifBytes);
    auto p = makeProfile({.exifBytes = c.exifBytes, .nameBytes = c.nameBytes, .descriptionBytes = c.descriptionBytes});
    Bytes area(kProjectProfileAreaBytes, 0xEE);
    int64_t size = -1;
    EXPECT_EQ(p->writeToBuffer(area.data(), kProjectProfileAreaBytes, &size, true), c.result);
    // The needed size is reported after a refusal too, and the start value of -1 shows that it was
    // really set.
    EXPECT_EQ(size, kProfileFixedBodyBytes + int64_t(c.nameBytes + 1 + c.descriptionBytes + 1) + 4 + c.exifBytes);
    if (c.result != 0) {
      // Nothing may be written before the size is known to fit, or a refused profile would destroy
      // the one already in the project.
      EXPECT_EQ(area, Bytes(kProjectProfileAreaBytes, 0xEE));
      continue;
    }
    NoiseProfile loaded;
    ASSERT_EQ(readBytes(loaded, area), 0);
    EXPECT_EQ(loaded.signature, p->signature);
  }
}

// ---- Headers and older layouts ----

TEST_F(NoiseProfileFileTest, HeaderDecidesWhatIsReadAtAll) {
  // A real filter preset serves as the file of another kind that users might pick by mistake; it
  // must be told apart by its marker.
  Bytes preset = [] {
    MemFile file(&standardAllocator);
    FilterSettings::write(factoryFilterSettings, &file);
    return Bytes(file.data, file.data + file.size());
  }();
  auto layout = [](const char* tag, uint16_t marker) {
    FileImage f = plainImage();
    f.tag = tag;
    f.marker = marker;
    return writeLayout(f);
  };
  // Cuts a file after its 12 header bytes, which shows where a refusal happens: 10h answers 2
  // because its texts are read first, while the two oldest tags answer 4 from the header alone.
  auto headerOnly = [&](const char* tag, uint16_t marker) {
    Bytes b = layout(tag, marker);
    b.resize(kProfileHeaderBytes);
    return b;
  };
  // The order of the checks matters for tag 900: without the marker the answer is 3, and the
  // unknown version is reported as 5 once the marker is right.
  const struct {
    const char* name;
    Bytes bytes;
    int result;
  } cases[] = {
      {"preset file", preset, 3},
      {"10h with the preset marker", layout("10h", 0x2DFA), 4},
      {"10h stops after its texts", headerOnly("10h", 0x2DFA), 2},
      {"@ ; right after the header", headerOnly("@ ;", kProfileFileMarker), 4},
      {"@ . with any marker", headerOnly("@ .", 0x1234), 4},
      {"11h", layout("11h", kProfileFileMarker), 4},
      {"20p", layout("20p", kProfileFileMarker), 4},
      {"20q needs the marker", layout("20q", 0x2DFA), 3},
      {"805 needs the marker", layout("805", 0), 3},
      {"900 with the marker", layout("900", kProfileFileMarker), 5},
      {"900 without it", layout("900", 0x2DFA), 3},
      {"short header", Bytes{'8', '0', '5', 0, 0x8C, 0xA3}, 2},
      {"empty", Bytes{}, 2},
      {"current", layout("805", kProfileFileMarker), 0},
  };
  auto sentinel = makeProfile({.exifBytes = 20, .seed = 9});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseProfile target;
    target.copyFrom(*sentinel);
    // Taken from the copy and not from the sentinel, so that a difference made by copyFrom cannot
    // pass for damage done by the reader.
    const Bytes before = snapshotOf(target);
    bool rebuild = true;
    EXPECT_EQ(readBytes(target, c.bytes, &rebuild), c.result);
    EXPECT_FALSE(rebuild);
    if (c.result != 0) {
      EXPECT_EQ(snapshotOf(target), before);
    }
  }
}

TEST_F(NoiseProfileFileTest, OldLayoutsReadNotReadyAndAskForARebuild) {
  const struct {
    const char* tag;
    bool signatureStored;
  } versions[] = {{"20q", false}, {"20r", false}, {"301", true}, {"502", true}};
  for (const auto& v : versions) {
    for (bool samples : {true, false}) {
      SCOPED_TRACE(std::string(v.tag) + (samples ? " with samples" : " without samples"));
      FileImage f = plainImage();
      f.tag = v.tag;
      f.exif = true;
      f.exifBytes = Bytes(77, 0x42);
      if (samples) addSample(f, 24, 12);
      const Bytes bytes = writeLayout(f);

      // The target starts full, with frameWidth 1920 and reservedTail[0] 1. The zeros expected
      // below prove that fields missing from an old file are reset and do not keep earlier
      // content.
      auto target = makeProfile({.seed = 3});
      bool rebuild = false;
      // Old files carry no usable models, so these must be computed again from the samples. With
      // samples the answer is 0 and a rebuild is asked for; without them it is 6, yet texts,
      // levels and EXIF are still taken over.
      ASSERT_EQ(readBytes(*target, bytes, &rebuild), samples ? 0 : 6);
      EXPECT_EQ(rebuild, samples);
      EXPECT_EQ(target->ready, 0);
      EXPECT_STREQ(target->deviceName, "Test camera");
      EXPECT_STREQ(target->deviceDescription, "line 1\nline 2");
      EXPECT_EQ(target->colorSpace, 1);
      for (const NoiseParameters& m : target->models) {
        EXPECT_EQ(m.values[0], NoiseParameters::kNotSet);
        EXPECT_EQ(m.sadFilterParams.passWeight[0][0], kSADNotSet);
      }
      const NoiseLevelRecord& r = target->levels[2][8];
      EXPECT_EQ(r.value, 1.25f);
      EXPECT_EQ(r.bandFactors[3], 1.375f);
      EXPECT_EQ(r.bandFactors[4], 1.0f);
      EXPECT_EQ(r.measurementCount, 2);
      EXPECT_EQ(target->exifBlock.length, 77);
      EXPECT_EQ(target->sourceSignature, v.signatureStored ? 0x01020304u : 0u);
      EXPECT_EQ(target->frameWidth, 0);
      EXPECT_EQ(target->areaWidth, samples ? 24 : 0);
      EXPECT_EQ(target->areaHeight, samples ? 12 : 0);
      EXPECT_EQ(target->samplesPresent, samples ? 1 : 0);
      EXPECT_EQ(target->reservedTail[0], 0);

      // Nothing after the last field is read: one byte less is an error.
      Bytes cut(bytes.begin(), bytes.end() - 1);
      // A missing last byte is a format error even without samples, so the length check comes
      // before the answer 6.
      EXPECT_EQ(readBytes(*target, cut), 2);
      Bytes longer = bytes;
      longer.insert(longer.end(), 16, 0xAB);
      EXPECT_EQ(readBytes(*target, longer), samples ? 0 : 6);
    }
  }
}

TEST_F(NoiseProfileFileTest, ModelLayoutsByVersion) {
  // -1.0 meant "not set" to the writers before "802"; texts before "805" are
  // in the local encoding and their area and tail are not kept.
  const struct {
    const char* tag;
    bool minusOneIsNotSet;
    bool areaAndTailKept;
  } versions[] = {{"800", true, false}, {"801", true, false}, {"802", false, false}, {"805", false, true}};
  for (const auto& v : versions) {
    SCOPED_TRACE(v.tag);
    FileImage f = plainImage();
    f.tag = v.tag;
    // The same -1.0 goes into a model value and into a pass weight. The value is turned into
    // kNotSet for 800 and 801, while the weight stays -1.0 in all four versions.
    f.models[4].values[100] = -1.0f;
    f.models[4].sadFilterParams.passWeight[1][1] = -1.0f;
    NoiseProfile target;
    bool rebuild = true;
    ASSERT_EQ(readBytes(target, writeLayout(f), &rebuild), 0);
    EXPECT_FALSE(rebuild);
    EXPECT_EQ(target.ready, 1);
    EXPECT_EQ(target.models[4].values[100], v.minusOneIsNotSet ? NoiseParameters::kNotSet : -1.0f);
    EXPECT_EQ(target.models[4].sadFilterParams.passWeight[1][1], -1.0f);
    EXPECT_EQ(target.models[4].values[101], f.models[4].values[101]);
    EXPECT_EQ(target.sizeClass, 4);
    EXPECT_EQ(target.clipping[2], 1);
    EXPECT_EQ(target.auxiliaryWords[2], 3.5f);
    EXPECT_EQ(target.frameWidth, 720);
    EXPECT_EQ(target.fieldLayout, 3);
    EXPECT_EQ(target.areaWidth, v.areaAndTailKept ? 64 : 0);
    EXPECT_EQ(target.reservedTail[0], v.areaAndTailKept ? 200 : 0);
    EXPECT_EQ(target.levels[1][3].bandFactors[4], 1.5f);
  }
}

TEST_F(NoiseProfileFileTest, OlderTextsAreConvertedFromTheLocalEncoding) {
  // Tries the locale first, as many systems do not have it installed. The test is then skipped,
  // since a failed conversion would say nothing about the reader.
  locale_t probe = newlocale(LC_CTYPE_MASK, "de_DE.ISO-8859-1", static_cast<locale_t>(0));
  if (!probe) GTEST_SKIP() << "locale de_DE.ISO-8859-1 is not installed";
  freelocale(probe);
  const char* old = std::getenv("LC_ALL");
  // Copied into a string at once, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
  for (const char* tag : {"802", "805"}) {
    FileImage f = plainImage();
    f.tag = tag;
    // Byte E4 is a-umlaut in ISO-8859-1, and its UTF-8 form is C3 A4. The 802 text must be
    // converted, while the 805 text has to keep its bytes even though E4 alone is not valid UTF-8.
    f.name = "K\xE4mera";
    NoiseProfile target;
    ASSERT_EQ(readBytes(target, writeLayout(f)), 0);
    EXPECT_STREQ(target.deviceName, std::string(tag) == "805" ? "K\xE4mera" : "K\xC3\xA4mera") << tag;
  }
  if (old)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

// ---- Limits: every count and size is checked before it is used ----

TEST_F(NoiseProfileFileTest, LimitsOfCountsAndSizes) {
  using Edit = std::function<void(FileImage&)>;
  auto planeOf = [](FileImage& f, int c, size_t n) { f.planes[c] = Bytes(n, 0x33); };
  // Limits come in pairs, the last accepted value and the first refused one. The plane limit of
  // 262144 is 512 * 512, the largest sample stored one byte per pixel. Rows with result 0 may
  // leave dimensions and planes that do not belong together, so acceptance means the sizes are
  // within bounds and not that the sample unpacks.
  const struct {
    const char* name;
    Edit edit;
    int result;
  } cases[] = {
      {"sample width 512", [](FileImage& f) { f.sampleWidth = 512; }, 0},
      {"sample width 513", [](FileImage& f) { f.sampleWidth = 513; }, 2},
      {"sample height 513", [](FileImage& f) { f.sampleHeight = 513; }, 2},
      {"sample width -1", [](FileImage& f) { f.sampleWidth = -1; }, 2},
      {"plane of 262144", [&](FileImage& f) { planeOf(f, 1, 262144); }, 0},
      {"plane of 262145", [&](FileImage& f) { planeOf(f, 1, 262145); }, 2},
      {"plane length -1", [](FileImage& f) { f.storedPlaneLength[2] = -1 & 0xFFFFFFFF; }, 2},
      {"plane longer than the file", [](FileImage& f) { f.storedPlaneLength[2] = 200000; }, 2},
      {"empty plane", [&](FileImage& f) { planeOf(f, 0, 0); }, 0},
      {"EXIF of 786432", [](FileImage& f) { f.exifBytes = Bytes(786432, 7); }, 0},
      {"EXIF of 786433", [](FileImage& f) { f.exifBytes = Bytes(786433, 7); }, 2},
      {"EXIF length beyond the file", [](FileImage& f) { f.storedExifLength = 0xFFFFFFF0u; }, 2},
      {"colour space 2", [](FileImage& f) { f.colorSpace = 2; }, 0},
      {"colour space 3", [](FileImage& f) { f.colorSpace = 3; }, 2},
      {"name of 50", [](FileImage& f) { f.name = std::string(50, 'n'); }, 0},
      {"name of 51", [](FileImage& f) { f.name = std::string(51, 'n'); }, 2},
      {"name of 60", [](FileImage& f) { f.name = std::string(60, 'n'); }, 2},
      {"description of 500", [](FileImage& f) { f.description = std::string(500, 'd'); }, 0},
      {"description of 501", [](FileImage& f) { f.description = std::string(501, 'd'); }, 2},
  };
  auto sentinel = makeProfile({.sampleWidth = 8, .sampleHeight = 8, .exifBytes = 9, .seed = 5});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileImage f = plainImage();
    addSample(f, 20, 10);
    f.exif = true;
    f.exifBytes = Bytes(100, 1);
    // Applied after the sample and EXIF are in place, otherwise those steps would overwrite the
    // edit.
    c.edit(f);
    const Bytes bytes = writeLayout(f);
    NoiseProfile target;
    target.copyFrom(*sentinel);
    const Bytes before = snapshotOf(target);
    EXPECT_EQ(readBytes(target, bytes), c.result);
    if (c.result != 0) {
      EXPECT_EQ(snapshotOf(target), before);
    }
  }
}

TEST_F(NoiseProfileFileTest, EveryShortenedFileIsAFormatError) {
  FileImage f = plainImage();
  addSample(f, 12, 9);
  f.exif = true;
  f.exifBytes = Bytes(40, 9);
  const Bytes bytes = writeLayout(f);
  auto sentinel = makeProfile({.seed = 11});
  NoiseProfile target;
  target.copyFrom(*sentinel);
  const Bytes before = snapshotOf(target);
  std::vector<size_t> lengths;
  // Tries every length in the first 800 and the last 1200 bytes, where fields are small, and every
  // 97th in between. The complete file is left out, as n stays below its size.
  for (size_t n = 0; n < bytes.size(); n += n < 800 || n + 1200 > bytes.size() ? 1 : 97) lengths.push_back(n);
  for (size_t n : lengths) {
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    // The same target serves all lengths without being restored, so the single comparison after
    // the loop covers every refused read.
    ASSERT_EQ(readBytes(target, cut), 2) << n;
  }
  EXPECT_EQ(snapshotOf(target), before);
  EXPECT_EQ(readBytes(target, bytes), 0);
}

// Offsets of the block-matching passes address samples around each block;
// a file may not carry one beyond the search range.
TEST_F(NoiseProfileFileTest, PassOffsetsBeyondTheSearchRangeAreRefused) {
  // The limit is 24 in both directions, so 25 and -25 are refused and 24 and -24 pass. -128 is
  // included because its absolute value does not fit in a signed byte, which a check done in that
  // type would miss.
  const struct {
    int model, level, pass, pair, component;
    int8_t value;
    int result;
  } cases[] = {
      {0, 0, 0, 0, 0, 25, 2},    {5, 4, 7, 23, 1, -25, 2}, {3, 2, 1, 10, 0, 127, 2}, {1, 1, 1, 1, 1, -128, 2},
      {2, 3, 4, 5, 0, 24, 0},    {4, 0, 0, 0, 1, -24, 0},  {0, 0, 0, 24, 0, 100, 0},  // reserved pairs unused
      {5, 4, 7, 31, 1, -100, 0},
  };
  for (const auto& c : cases) {
    // The cast to int makes the value print as a number; an int8_t would be streamed as a
    // character.
    SCOPED_TRACE(testing::Message() << "model " << c.model << " pair " << c.pair << " value " << int(c.value));
    FileImage f = plainImage();
    f.models[c.model].sadFilterParams.passOffsets[c.level][c.pass][c.pair][c.component] = c.value;
    const Bytes bytes = writeLayout(f);
    auto target = makeProfile({.seed = 13});
    const Bytes before = snapshotOf(*target);
    EXPECT_EQ(readBytes(*target, bytes), c.result);
    const std::string file = path("o.dnp");
    writeFile(file, bytes);
    NoiseProfile fromFile;
    bool rebuild = false;
    EXPECT_EQ(fromFile.loadFromFile(file.c_str(), &rebuild), c.result);
    if (c.result != 0) {
      EXPECT_EQ(snapshotOf(*target), before);
    }
  }
}

TEST_F(NoiseProfileFileTest, NonFiniteModelValuesCountAsNotSetInEveryVersion) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Non-finite numbers in the models are replaced by the not-set value and the file is still
  // accepted. That differs from the fine-tune levels, where the same numbers lead to a refusal.
  for (const char* tag : {"800", "801", "802", "805"}) {
    SCOPED_TRACE(tag);
    FileImage f = plainImage();
    f.tag = tag;
    f.models[0].values[7] = nan;
    f.models[5].values[1304] = inf;
    f.models[2].values[0] = -inf;
    f.models[1].sadFilterParams.passWeight[0][0] = -inf;
    f.models[3].sadFilterParams.scoreHigh[1][4] = nan;
    f.models[3].sadFilterParams.scoreLow[0][0] = inf;
    NoiseProfile target;
    ASSERT_EQ(readBytes(target, writeLayout(f)), 0);
    EXPECT_EQ(target.models[0].values[7], NoiseParameters::kNotSet);
    EXPECT_EQ(target.models[5].values[1304], NoiseParameters::kNotSet);
    EXPECT_EQ(target.models[2].values[0], NoiseParameters::kNotSet);
    EXPECT_EQ(target.models[1].sadFilterParams.passWeight[0][0], kSADNotSet);
    EXPECT_EQ(target.models[3].sadFilterParams.scoreHigh[1][4], kSADNotSet);
    EXPECT_EQ(target.models[3].sadFilterParams.scoreLow[0][0], kSADNotSet);
    // A neighbour of the replaced value must come through unchanged.
    EXPECT_EQ(target.models[0].values[8], f.models[0].values[8]);
  }
}

// The fine-tune levels scale the noise estimate of every filter: a level or
// band factor that is no number or below zero is damage, refused as a format
// error by the file and the project area alike (in the old layouts too),
// with the target left as it was. A level of 0 is a level.
TEST_F(NoiseProfileFileTest, DamagedFineTuneLevelsAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The small value -1e-6 shows that anything below zero is refused and not rounded to 0, and the
  // 0.0 rows show that the limit itself is allowed.
  const struct {
    const char* tag;
    int channel, level, factor;  // factor -1: the level's value
    float value;
    int result;
  } cases[] = {
      {"805", 0, 0, -1, nan, 2},   {"805", 2, 8, -1, -0.5f, 2}, {"805", 1, 4, -1, inf, 2},
      {"805", 1, 3, 4, -inf, 2},   {"805", 0, 7, 0, -1e-6f, 2}, {"802", 2, 2, 2, nan, 2},
      {"502", 1, 1, -1, -2.0f, 2}, {"805", 0, 5, -1, 0.0f, 0},  {"805", 2, 0, 3, 0.0f, 0},
      {"805", 1, 6, -1, 4.5f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tag << " channel " << c.channel << " level " << c.level << " factor "
                                    << c.factor << " value " << c.value);
    FileImage f = plainImage();
    f.tag = c.tag;
    if (findFileVersion(c.tag) < 9) addSample(f, 10, 6);  // old layouts are read for a rebuild
    // The conditional below selects one of two floats by reference, so the assignment goes
    // straight into the record of the image.
    NoiseLevelRecord& r = f.levels[c.channel][c.level];
    (c.factor < 0 ? r.value : r.bandFactors[c.factor]) = c.value;
    const Bytes bytes = writeLayout(f);
    auto target = makeProfile({.seed = 17});
    const Bytes before = snapshotOf(*target);
    const uint32_t signature = target->signature;
    EXPECT_EQ(readBytes(*target, bytes), c.result);
    const std::string file = path("levels.dnp");
    writeFile(file, bytes);
    auto fromFile = makeProfile({.seed = 17});
    bool rebuild = false;
    EXPECT_EQ(fromFile->loadFromFile(file.c_str(), &rebuild), c.result);
    if (c.result != 0) {
      EXPECT_EQ(snapshotOf(*target), before);
      EXPECT_EQ(target->signature, signature);
      EXPECT_EQ(fromFile->signature, signature);
    }
  }
}

// ---- Files ----

TEST_F(NoiseProfileFileTest, FileFailures) {
  auto p = makeProfile({});
  NoiseProfile target;
  bool rebuild = true;
  EXPECT_EQ(p->saveToFile(path("no/such/folder/x.dnp").c_str(), true), 1);
  EXPECT_EQ(p->saveToFile(dir_.c_str(), true), 1);
  EXPECT_EQ(target.loadFromFile(path("missing.dnp").c_str(), &rebuild), 1);
  // Even when the file cannot be opened, the rebuild flag has to be cleared, since it was true
  // before the calls.
  EXPECT_FALSE(rebuild);
  // A folder counts as a file that cannot be read, answer 1. The empty file further down does open
  // and fails on its missing header, answer 2.
  EXPECT_EQ(target.loadFromFile(dir_.c_str(), &rebuild), 1);
  EXPECT_EQ(target.loadFromFile(nullptr, &rebuild), 1);
  writeFile(path("empty.dnp"), {});
  EXPECT_EQ(target.loadFromFile(path("empty.dnp").c_str(), &rebuild), 2);
  EXPECT_TRUE(fs::is_directory(dir_));
}

// Saves over an existing profile while the process may write no more than
// 4096 bytes to any file: the save fails and the old file stays whole.
VV_TEST_CHILD(profile_save_with_write_limit) {
  // Runs in a process of its own, as the write limit would otherwise hit every later test. Exit
  // codes 10 and 11 mean that the setup failed; the save's own result goes to standard output, so
  // the two cannot be confused.
  const char* target = std::getenv("VV_PROFILE_TARGET");
  if (!target) return 10;
  if (!vvtest::limitFileWrites(4096)) return 11;
  // A different seed gives other content than the old file, so a partial overwrite would be
  // visible. The limit is sure to be hit, as one model holds at least 1305 floats, or 5220 bytes.
  auto other = makeProfile({.seed = 77});
  std::printf("%d", other->saveToFile(target, true));
  return 0;
}

TEST_F(NoiseProfileFileTest, FailedSaveKeepsTheOldFile) {
  const std::string p = path("old.dnp");
  ASSERT_EQ(makeProfile({})->saveToFile(p.c_str(), true), 0);
  const Bytes before = readFile(p);
  // The child gets the path through the environment, so the variable has to be set before runChild
  // and is removed right after it.
  setenv("VV_PROFILE_TARGET", p.c_str(), 1);
  int exitCode = -1;
  const std::string out = vvtest::runChild("profile_save_with_write_limit", &exitCode);
  unsetenv("VV_PROFILE_TARGET");
  ASSERT_EQ(exitCode, 0);
  EXPECT_EQ(out, "2");
  EXPECT_EQ(readFile(p), before);
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    // Counts entries to show that the failed save also removed whatever it had begun to write.
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// ---- Mutations ----

// What every accepted profile must satisfy, whatever the input was.
void expectSound(const NoiseProfile& p) {
  // These ASSERTs end just this function, so the caller has to ask HasFatalFailure afterwards.
  ASSERT_GE(p.colorSpace, 0);
  ASSERT_LE(p.colorSpace, 2);
  // strnlen stops at the array's end, so a text without a NUL gives the full array size and fails
  // the check instead of being read past its end.
  ASSERT_LT(strnlen(p.deviceName, kDeviceNameBytes), size_t(kDeviceNameBytes));
  ASSERT_LT(strnlen(p.deviceDescription, kDeviceDescriptionBytes), size_t(kDeviceDescriptionBytes));
  ASSERT_LE(p.exifBlock.length, int64_t(kProfileMaxExifBytes));
  if (p.samplesPresent == 1) {
    // The cast to unsigned checks both ends at once: -1 becomes 4294967295 and fails against 512.
    // The plane lengths below are tested the same way.
    ASSERT_LE(uint32_t(p.sampleWidth), 512u);
    ASSERT_LE(uint32_t(p.sampleHeight), 512u);
    for (int32_t n : p.sampleLengths) ASSERT_LE(uint32_t(n), uint32_t(kProfileMaxPlaneBytes));
  }
  for (const auto& channel : p.levels)
    for (const NoiseLevelRecord& r : channel) {
      ASSERT_TRUE(std::isfinite(r.value) && r.value >= 0.0f);
      for (float f : r.bandFactors) ASSERT_TRUE(std::isfinite(f) && f >= 0.0f);
    }
  for (const NoiseParameters& m : p.models) {
    for (float v : m.values) ASSERT_TRUE(std::isfinite(v));
    for (const auto& level : m.sadFilterParams.passOffsets)
      for (const auto& pass : level)
        for (int pair = 0; pair < kSADUsedPairCount; ++pair)
          for (int8_t c : pass[pair]) ASSERT_LE(std::abs(int(c)), kProfileMaxPassOffset);
  }
}

// Returns a damaged copy with 1 to 4 edits. Later edits work on the result of earlier ones, so the
// buffer may have become short or empty by then; that is why each case checks the size first.
Bytes mutate(const Bytes& base, std::mt19937& rng) {
  Bytes b = base;
  // Four-byte values at the edges the reader has to handle: its size limits and the numbers just
  // above them, the extremes of signed integers, and the bit patterns of infinity and NaN as
  // floats.
  static const uint32_t interesting[] = {0,      1,      0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 512,   513,
                                         262144, 262145, 786432,      786433,      0x7F800000u, 0x7FC00000u};
  // Picks a position with room bytes left behind it. For 10000 bytes and room 4, a quarter of the
  // picks fall in 0 to 700, a quarter in 6996 to 9996 and half in 0 to 9996. Without this
  // weighting nearly all edits would land in the models, which fill most of the file.
  auto at = [&](size_t room) -> size_t {
    if (b.size() <= room) return 0;
    // Half of the edits go to the plain fields around the models.
    if (rng() % 2 == 0) {
      const size_t head = std::min<size_t>(b.size() - room, 700);
      if (rng() % 2 == 0) return rng() % (head + 1);
      const size_t tailStart = b.size() > 3000 + room ? b.size() - 3000 - room : 0;
      return tailStart + rng() % (b.size() - room - tailStart + 1);
    }
    return rng() % (b.size() - room + 1);
  };
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 7) {
      // Two of the seven numbers lead here, so a single flipped bit is the most frequent edit.
      case 0:
      case 1: {
        if (b.empty()) break;
        const size_t i = at(1);
        b[i] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      }
      case 2: {
        if (b.size() < 4) break;
        const size_t i = at(4);
        const uint32_t v = interesting[rng() % (sizeof interesting / sizeof interesting[0])];
        std::memcpy(&b[i], &v, 4);
        break;
      }
      case 3:
        // The remainder is below the current size, so this cut removes at least one byte and may
        // remove all of them.
        if (!b.empty()) b.resize(rng() % b.size());
        break;
      case 4: {
        // With no room asked for, the position may be the end itself, which appends.
        const size_t i = at(0);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(i), 1 + rng() % 8, static_cast<uint8_t>(rng()));
        break;
      }
      case 5: {
        if (b.size() < 8) break;
        const size_t i = at(8);
        // Removes 1 to 8 bytes; at(8) made sure that many are left after i.
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(i), b.begin() + static_cast<std::ptrdiff_t>(i + 1 + rng() % 8));
        break;
      }
      case 6: {
        if (b.size() < kProfileHeaderBytes) break;
        const int k = static_cast<int>(rng() % kFileVersionCount);
        // Tag, flags and key are each changed with a chance of one half. Another tag makes the
        // reader apply one version's layout to another's bytes, and another key turns all
        // scrambled fields into noise.
        if (rng() % 2) std::memcpy(b.data(), FileVersionTable[k].tag, 3);
        if (rng() % 2) b[6] = static_cast<uint8_t>(rng());
        if (rng() % 2) b[7] = static_cast<uint8_t>(rng());
        break;
      }
    }
  }
  return b;
}

TEST_F(NoiseProfileFileTest, MutatedFilesAndAreasAreAnsweredSafely) {
  // Six starting files: one current file with samples, one project area without, and four written
  // by writeLayout for older versions. The 24000 inputs take them in turn, 4000 each.
  std::vector<Bytes> bases;
  {
    auto p = makeProfile({.sampleWidth = 20, .sampleHeight = 14, .exifBytes = 120});
    MemFile file(&standardAllocator);
    p->write(&file, true, true);
    bases.emplace_back(file.data, file.data + file.size());
    Bytes area(kProjectProfileAreaBytes);
    int64_t size = 0;
    ASSERT_EQ(p->writeToBuffer(area.data(), kProjectProfileAreaBytes, &size, false), 0);
    area.resize(static_cast<size_t>(size));
    bases.push_back(area);
  }
  for (const char* tag : {"20q", "301", "502", "800"}) {
    FileImage f = plainImage();
    f.tag = tag;
    addSample(f, 10, 6);
    f.exif = true;
    f.exifBytes = Bytes(30, 4);
    bases.push_back(writeLayout(f));
  }

  // A fixed seed makes every run use the same inputs, so the index in a failure message can be
  // reproduced. The generator's state carries over from input to input, so a single one is reached
  // by running the loop from the start.
  std::mt19937 rng(20240611);
  auto sentinel = makeProfile({.exifBytes = 5, .seed = 21});
  NoiseProfile target;
  int counts[7] = {};
  constexpr int kInputs = 24000;
  for (int i = 0; i < kInputs; ++i) {
    const Bytes& base = bases[i % bases.size()];
    const Bytes input = mutate(base, rng);
    target.copyFrom(*sentinel);
    bool rebuild = false;
    const int result = readBytes(target, input, &rebuild);
    ASSERT_GE(result, 0) << i;
    ASSERT_LE(result, 6) << i;
    // Answer 1 belongs to files that cannot be opened, which cannot occur when reading from
    // memory.
    ASSERT_NE(result, 1) << i;
    ++counts[result];
    if (result != 0 && result != 6) {
      // Compares the signature instead of a full snapshot; the tests above check complete
      // snapshots for chosen kinds of damage.
      ASSERT_EQ(target.signature, sentinel->signature) << i;
      ASSERT_FALSE(rebuild) << i;
      continue;
    }
    expectSound(target);
    // Needed because a failed ASSERT in expectSound returns here and not out of the test. FAIL
    // adds the input's number and stops.
    if (HasFatalFailure()) FAIL() << "input " << i;
    if (target.samplesPresent == 1) {
      Image sample;
      // The result is not checked, since mutated planes may well fail to unpack. The call has to
      // return without harm to memory, whatever the planes hold.
      target.unpackSampleImage(&sample);
    }
    // Whatever was accepted is written and read back unchanged.
    MemFile again(&standardAllocator);
    target.write(&again, true, false);
    NoiseProfile reread;
    // The rewrite uses the current layout, so the answer must be 0 even when the first read came
    // from an old version or gave 6.
    ASSERT_EQ(reread.readFromBuffer(again.data, again.size(), &rebuild), 0) << i;
    ASSERT_EQ(reread.signature, target.signature) << i;
  }
  // The mutations reach every answer of the reader.
  for (int code : {0, 2, 3, 4, 5, 6}) EXPECT_GT(counts[code], 0) << "code " << code;
}

}  // namespace
