/*
 * Exercises a noise profile through its whole life: reset, copying, clearing, release, sample
 * unpacking, EXIF export and byte order conversion. Most tests start from fill, which gives a
 * fresh profile recognisable values, a range-coded sample, an EXIF block and a current signature,
 * and then check what one operation keeps, frees or recomputes. The signature is the thread
 * through them: it is stored, not computed on reading, so after direct edits updateSignature has
 * to run before two signatures can be compared. Sample planes and EXIF bytes are owned by the
 * profile, which is why copies are checked for separate buffers.
 */
#include "engine/profiles/noise_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/filter/analysis/noise_equalizer.h"
#include "engine/imagefiles/exif_info.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/image.h"
#include "engine/runtime/range_coder.h"

namespace {

namespace fs = std::filesystem;

// The bytes go into a block from the engine's Malloc because the profile takes ownership of its
// planes and frees them itself.
uint8_t* planeCopy(const std::vector<uint8_t>& bytes) {
  auto* p = static_cast<uint8_t*>(Malloc(static_cast<int64_t>(bytes.size()), 0x7E570001u));
  std::memcpy(p, bytes.data(), bytes.size());
  return p;
}

// A sample of w x h pixels whose planes are range-coded ramps.
void attachSample(NoiseProfile& p, int w, int h) {
  // Plane values wrap at 256: for c = 2 and i = 100 the sum is 300 + 80 = 380, stored as 124. The
  // unpacking test repeats this formula, so the two must change together. Existing plane pointers
  // are overwritten without being freed, so the profile must not hold a sample yet.
  for (int c = 0; c < 3; ++c) {
    std::vector<uint8_t> plain(static_cast<size_t>(w * h));
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * (c + 1) + c * 40);
    // Leaves room for coded data that is larger than its input: 464 bytes for a 200-byte plane.
    std::vector<uint8_t> packed(plain.size() * 2 + 64);
    const int32_t n = rangeCompress(plain.data(), w * h, packed.data(), static_cast<int32_t>(packed.size()));
    // A failed ASSERT leaves only this helper, which has to return void for that, and the calling
    // test goes on. samplesPresent is then still unset.
    ASSERT_GT(n, 0);
    packed.resize(static_cast<size_t>(n));
    p.samplePlanes[c] = planeCopy(packed);
    p.sampleLengths[c] = n;
  }
  p.sampleWidth = w;
  p.sampleHeight = h;
  p.samplesPresent = 1;
}

// A profile with every kind of content set.
void fill(NoiseProfile& p) {
  // Each model gets its own range, from 0.5 for the first value of model 0 to 5.89 for the last
  // one set in model 5, so mixed-up models would show.
  for (int m = 0; m < 6; ++m)
    for (int i = 0; i < 40; ++i) p.models[m].values[i] = 0.5f + m + 0.01f * i;
  p.auxiliaryBlocks[1].bandVariation[1][3] = 0.25f;
  p.auxiliaryWords[2] = 120.0f;
  p.ready = 1;
  p.sizeClass = 4;
  p.clipping[2] = 1;
  p.levels[1][5].value = 1.4f;
  p.levels[2][8].measurementCount = 2;
  p.levelsSnapshot[3].value = 7.0f;
  p.snapshotValid = 1;
  p.fineTuneMergeMode = 0;
  p.sourceSignature = 0xABCD1234;
  p.fieldLayout = 3;
  p.frameWidth = 1920;
  p.frameHeight = 1080;
  p.gammaMode = 2;
  p.areaWidth = 200;
  p.areaHeight = 100;
  p.reservedTail[10] = 9;
  // A little-endian TIFF header of 8 bytes and 3 more bytes. Other tests rely on the length of 11
  // and on index 10 being the last byte.
  const uint8_t exif[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 2, 3};
  p.exifBlock.assign(exif, sizeof exif);
  std::strcpy(p.deviceName, "Camera A");
  std::strcpy(p.deviceDescription, "ISO 800\nf/2.8");
  attachSample(p, 20, 10);
  // Has to stay last, so that the stored signature covers everything set above.
  p.updateSignature();
}

TEST(NoiseProfile, NewProfileIsReset) {
  NoiseProfile p;
  EXPECT_EQ(p.colorSpace, 1);
  EXPECT_EQ(p.ready, 0);
  EXPECT_EQ(p.fineTuneMergeMode, 3);
  EXPECT_EQ(p.signature, 0u);
  EXPECT_EQ(p.samplesPresent, 0);
  EXPECT_EQ(p.exifBlock.length, 0);
  for (const auto& m : p.models) {
    EXPECT_EQ(m.values[0], NoiseParameters::kNotSet);
    EXPECT_EQ(m.values[1304], NoiseParameters::kNotSet);
  }
  for (const auto& ch : p.levels) {
    for (const auto& r : ch) {
      EXPECT_EQ(r.value, 1.0f);
      EXPECT_EQ(r.bandFactors[4], 1.0f);
      EXPECT_EQ(r.measurementCount + r.setWithoutMeasurement + r.doubtful + r.aboveThree + r.spare, 0);
    }
  }
  // Reset leaves the auxiliary data alone, as the next test shows, so these zeros must come from
  // construction. Going byte by byte covers every member of the blocks.
  const auto* aux = reinterpret_cast<const uint8_t*>(p.auxiliaryBlocks);
  for (size_t i = 0; i < sizeof p.auxiliaryBlocks; ++i) ASSERT_EQ(aux[i], 0);
  EXPECT_EQ(p.auxiliaryWords[0], 0.0f);
  EXPECT_EQ(p.deviceName[0], 0);
  EXPECT_EQ(p.deviceDescription[0], 0);
}

// Reset is not a full wipe: the auxiliary blocks and words survive it. The signature is set to 0
// rather than recomputed, so it does not describe the kept data until updateSignature runs.
TEST(NoiseProfile, ResetKeepsAuxiliaryDataAndFreesTheSample) {
  NoiseProfile p;
  fill(p);
  p.reset();  // the sample must not leak (checked under the address sanitizer)
  EXPECT_EQ(p.auxiliaryBlocks[1].bandVariation[1][3], 0.25f);
  EXPECT_EQ(p.auxiliaryWords[2], 120.0f);
  EXPECT_EQ(p.samplesPresent, 0);
  for (auto* plane : p.samplePlanes) EXPECT_EQ(plane, nullptr);
  EXPECT_EQ(p.exifBlock.length, 0);
  EXPECT_EQ(p.ready, 0);
  EXPECT_EQ(p.clipping[2], 0);
  EXPECT_EQ(p.fineTuneMergeMode, 3);
  EXPECT_EQ(p.snapshotValid, 0);
  EXPECT_EQ(p.areaWidth, 0);
  EXPECT_EQ(p.reservedTail[10], 0);
  EXPECT_EQ(p.deviceName[0], 0);
  EXPECT_EQ(p.signature, 0u);
}

TEST(NoiseProfile, EqualizerResetLeavesSnapshotAndMergeMode) {
  NoiseProfile p;
  fill(p);
  // fill changes levels in channels 1 and 2 only, so channel 0 is altered here to let the reset be
  // seen there too.
  p.levels[0][0].init(5.0f);
  p.levels[0][0].doubtful = 1;
  resetNoiseEqualizer(&p);
  for (const auto& ch : p.levels) {
    for (const auto& r : ch) {
      EXPECT_EQ(r.value, 1.0f);
      EXPECT_EQ(r.measurementCount, 0);
      EXPECT_EQ(r.setWithoutMeasurement + r.doubtful + r.aboveThree, 0);
    }
  }
  // Only the flag is cleared. The snapshot's records keep their old values, so they mean something
  // only while snapshotValid is set.
  EXPECT_EQ(p.snapshotValid, 0);
  EXPECT_EQ(p.levelsSnapshot[3].value, 7.0f);
  EXPECT_EQ(p.fineTuneMergeMode, 0);
}

// Lists which content the signature covers. Each case makes one edit to a copy of the same filled
// profile, and changes says whether the recomputed signature must differ from the original.
TEST(NoiseProfile, SignatureTable) {
  struct Case {
    const char* name;
    std::function<void(NoiseProfile&)> edit;
    bool changes;
  };
  // Every edit must really alter the value that fill left, or a case expecting a change would fail
  // for the wrong reason. For example, index 12 of the description is the final 8 of f/2.8, which
  // becomes 9.
  const std::vector<Case> cases = {
      {"source signature", [](NoiseProfile& p) { p.sourceSignature ^= 1; }, false},
      {"snapshot", [](NoiseProfile& p) { p.levelsSnapshot[20].value = 3.0f; }, false},
      {"snapshot flag", [](NoiseProfile& p) { p.snapshotValid = 0; }, false},
      {"merge mode", [](NoiseProfile& p) { p.fineTuneMergeMode = 2; }, false},
      {"reserved tail", [](NoiseProfile& p) { p.reservedTail[51] = 1; }, false},
      {"sample size", [](NoiseProfile& p) { p.sampleWidth = 7; }, false},
      {"byte order mark", [](NoiseProfile& p) { p.byteSwapped = 1; }, false},
      {"colour space", [](NoiseProfile& p) { p.colorSpace = 2; }, true},
      {"model byte", [](NoiseProfile& p) { reinterpret_cast<uint8_t*>(&p.models[5])[8019] ^= 1; }, true},
      {"auxiliary block", [](NoiseProfile& p) { p.auxiliaryBlocks[2].meanToHighRatio[1] = 1.0f; }, true},
      {"auxiliary word", [](NoiseProfile& p) { p.auxiliaryWords[0] = 3.0f; }, true},
      {"ready", [](NoiseProfile& p) { p.ready = 0; }, true},
      {"size class", [](NoiseProfile& p) { p.sizeClass = 3; }, true},
      {"clipping", [](NoiseProfile& p) { p.clipping[0] = 1; }, true},
      {"level of channel 0", [](NoiseProfile& p) { p.levels[0][0].doubtful = 1; }, true},
      {"level of channel 2", [](NoiseProfile& p) { p.levels[2][8].bandFactors[4] = 0.5f; }, true},
      {"field layout", [](NoiseProfile& p) { p.fieldLayout = 0; }, true},
      {"frame width", [](NoiseProfile& p) { p.frameWidth = 1280; }, true},
      {"frame height", [](NoiseProfile& p) { p.frameHeight = 720; }, true},
      {"gamma mode", [](NoiseProfile& p) { p.gammaMode = 0; }, true},
      {"area width", [](NoiseProfile& p) { p.areaWidth = 1; }, true},
      {"area height", [](NoiseProfile& p) { p.areaHeight = 1; }, true},
      {"name", [](NoiseProfile& p) { p.deviceName[0] = 'c'; }, true},
      {"description", [](NoiseProfile& p) { p.deviceDescription[12] = '9'; }, true},
      {"EXIF byte", [](NoiseProfile& p) { p.exifBlock.data[10] ^= 1; }, true},
      {"sample byte", [](NoiseProfile& p) { p.samplePlanes[1][p.sampleLengths[1] - 1] ^= 1; }, true},
      {"sample dropped flag", [](NoiseProfile& p) { p.samplesPresent = 0; }, true},
  };
  NoiseProfile base;
  fill(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseProfile p;
    p.copyFrom(base);
    c.edit(p);
    // copyFrom brings the old signature along, so without this call every case would compare as
    // unchanged.
    p.updateSignature();
    EXPECT_EQ(p.signature != base.signature, c.changes);
    p.byteSwapped = 0;  // the content was never converted
  }
}

TEST(NoiseProfile, CopyIsDeepAndKeepsTheSourceSignature) {
  NoiseProfile source;
  fill(source);
  source.signature = 12345;  // copied as it is, not recomputed
  NoiseProfile target;
  fill(target);  // its own sample and EXIF block are replaced without a leak
  target.byteSwapped = 0;
  target.copyFrom(source);
  EXPECT_EQ(target.signature, 12345u);
  EXPECT_EQ(std::memcmp(target.models, source.models, sizeof source.models), 0);
  EXPECT_EQ(std::memcmp(target.levelsSnapshot, source.levelsSnapshot, sizeof source.levelsSnapshot), 0);
  EXPECT_EQ(target.fineTuneMergeMode, 0);
  EXPECT_EQ(target.snapshotValid, 1);
  EXPECT_EQ(target.sourceSignature, 0xABCD1234u);
  EXPECT_EQ(target.reservedTail[10], 9);
  EXPECT_STREQ(target.deviceDescription, source.deviceDescription);
  for (int c = 0; c < 3; ++c) {
    ASSERT_EQ(target.sampleLengths[c], source.sampleLengths[c]);
    // Different addresses with equal bytes show that the planes were duplicated, not shared.
    EXPECT_NE(target.samplePlanes[c], source.samplePlanes[c]);
    EXPECT_EQ(std::memcmp(target.samplePlanes[c], source.samplePlanes[c], source.sampleLengths[c]), 0);
  }
  ASSERT_EQ(target.exifBlock.length, source.exifBlock.length);
  EXPECT_NE(target.exifBlock.data, source.exifBlock.data);

  // Both signatures were the planted 12345 until now. Recomputing them from content and getting
  // the same value shows that the copy missed nothing the signature covers.
  target.updateSignature();
  source.updateSignature();
  EXPECT_EQ(target.signature, source.signature);

  // Changing and freeing the target's data must not reach the source. With shared planes, the
  // unpacking below would read freed memory.
  target.dropSamples();
  target.exifBlock.data[0] = 'M';
  EXPECT_EQ(source.samplesPresent, 1);
  EXPECT_EQ(source.exifBlock.data[0], 'I');
  Image image;
  EXPECT_TRUE(source.unpackSampleImage(&image));

  // A copy that freed the target's buffers before reading the source would lose the sample and the
  // EXIF block here.
  source.copyFrom(source);  // copying onto itself changes nothing
  EXPECT_EQ(source.samplesPresent, 1);
  EXPECT_EQ(source.exifBlock.length, 11);
}

TEST(NoiseProfile, CopyOfAProfileWithoutSampleDropsTheTargetsSample) {
  NoiseProfile source;
  NoiseProfile target;
  fill(target);
  target.copyFrom(source);
  EXPECT_EQ(target.samplesPresent, 0);
  for (auto* plane : target.samplePlanes) EXPECT_EQ(plane, nullptr);
  EXPECT_EQ(target.exifBlock.length, 0);
  // A new profile has signature 0, and the copy takes it over as it stands, replacing the one fill
  // computed.
  EXPECT_EQ(target.signature, 0u);
}

// Runs the same checks on both calls, which differ here only in the texts: clear empties the
// device name and description, clearAnalysis keeps them. Models, size class, clipping, area size
// and reserved tail survive both.
TEST(NoiseProfile, ClearAndClearAnalysis) {
  for (bool keepTexts : {false, true}) {
    SCOPED_TRACE(keepTexts);
    NoiseProfile p;
    fill(p);
    const float model = p.models[4].values[3];
    keepTexts ? p.clearAnalysis() : p.clear();
    EXPECT_EQ(p.models[4].values[3], model);
    EXPECT_EQ(p.colorSpace, 1);
    EXPECT_EQ(p.sizeClass, 4);
    EXPECT_EQ(p.clipping[2], 1);
    EXPECT_EQ(p.areaWidth, 200);
    EXPECT_EQ(p.areaHeight, 100);
    EXPECT_EQ(p.reservedTail[10], 9);
    EXPECT_EQ(p.ready, 0);
    EXPECT_EQ(p.samplesPresent, 0);
    EXPECT_EQ(p.exifBlock.length, 0);
    EXPECT_EQ(p.sourceSignature, 0u);
    EXPECT_EQ(p.fieldLayout + p.frameWidth + p.frameHeight + p.gammaMode, 0);
    EXPECT_EQ(p.levels[1][5].value, 1.0f);
    EXPECT_EQ(p.snapshotValid, 0);
    // 0 is the value from fill. A reset would have put 3 here, so this shows that the merge mode
    // is left alone.
    EXPECT_EQ(p.fineTuneMergeMode, 0);
    EXPECT_EQ(std::string(p.deviceName), keepTexts ? "Camera A" : "");
    EXPECT_EQ(std::string(p.deviceDescription), keepTexts ? "ISO 800\nf/2.8" : "");
    // Recomputing must give the same number, which shows that the call already brought the
    // signature up to date after its last change.
    const uint32_t signature = p.signature;
    p.updateSignature();
    EXPECT_EQ(p.signature, signature);
  }
}

TEST(NoiseProfile, DropSamplesRecomputesTheSignature) {
  NoiseProfile p;
  fill(p);
  const uint32_t before = p.signature;
  p.dropSamples();
  EXPECT_EQ(p.samplesPresent, 0);
  EXPECT_NE(p.signature, before);
  const uint32_t after = p.signature;
  p.updateSignature();
  EXPECT_EQ(p.signature, after);
  p.dropSamples();  // nothing left to free
  EXPECT_EQ(p.signature, after);
}

// A new profile's signature is 0 because reset sets it so, not because its content hashes to 0.
// Release replaces it with the computed value even when there is nothing to free.
TEST(NoiseProfile, ReleaseOfAResetProfileRecomputesTheSignature) {
  NoiseProfile p;
  NoiseProfile q;
  q.updateSignature();
  p.release();
  EXPECT_NE(p.signature, 0u);
  EXPECT_EQ(p.signature, q.signature);
}

TEST(NoiseProfile, ReleaseFreesSampleAndExif) {
  NoiseProfile p;
  fill(p);
  // The expected signature comes from a copy that lost its sample but still has its EXIF block.
  // The match fixes the order inside release: sample dropped, signature computed, EXIF block
  // freed.
  NoiseProfile withoutSample;
  withoutSample.copyFrom(p);
  withoutSample.dropSamples();  // signature over everything but the sample
  p.release();
  EXPECT_EQ(p.samplesPresent, 0);
  EXPECT_EQ(p.exifBlock.length, 0);
  EXPECT_EQ(p.signature, withoutSample.signature);  // the EXIF block still counted
}

TEST(NoiseProfile, UnpackSample) {
  NoiseProfile p;
  Image image;
  // Without a sample the call reports false and leaves the image empty.
  EXPECT_FALSE(p.unpackSampleImage(&image));
  EXPECT_EQ(image.width, 0);
  fill(p);
  ASSERT_TRUE(p.unpackSampleImage(&image));
  EXPECT_EQ(image.width, 20);
  EXPECT_EQ(image.height, 10);
  EXPECT_EQ(image.sampleType, stUInt8);
  EXPECT_EQ(image.alpha, nullptr);
  for (int c = 0; c < 3; ++c) {
    const auto* plane = static_cast<const uint8_t*>(image.planes[c]);
    // Indexing straight through 200 values relies on rows of 20 that follow each other without
    // padding. The cast repeats the wrap at 256 used when the sample was made.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(plane[i], static_cast<uint8_t>(i * (c + 1) + c * 40)) << c << " " << i;
  }
}

class ExifFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir = fs::temp_directory_path() / ("noise_profile_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(ExifFile, SaveWritesTheBlockOrNothing) {
  NoiseProfile p;
  const fs::path path = dir / "exif.tif";
  // An empty block gives false and must not leave an empty file behind.
  EXPECT_FALSE(p.saveExifToFile(path.c_str()));
  EXPECT_FALSE(fs::exists(path));

  fill(p);
  ASSERT_TRUE(p.saveExifToFile(path.c_str()));
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 11u);
  EXPECT_EQ(std::memcmp(bytes.data(), p.exifBlock.data, 11), 0);

  // The parent folder does not exist. Saving does not create it but reports false.
  EXPECT_FALSE(p.saveExifToFile((dir / "missing" / "exif.tif").c_str()));
}

TEST(NoiseProfile, ByteOrderConversion) {
  NoiseProfile p;
  fill(p);
  p.models[0].values[7] = 1.0f;  // 0x3F800000
  // The same number goes into a level and into the snapshot, so that one comes out as 0x04030201
  // and the other unchanged.
  p.levels[0][1].measurementCount = 0x01020304;
  p.levelsSnapshot[0].measurementCount = 0x01020304;
  // Released before any conversion, this copy supplies the signature that the converted profile
  // must also reach when it is released.
  NoiseProfile plain;
  plain.copyFrom(p);
  plain.release();
  const int64_t exifLength = p.exifBlock.length;
  // Reads the raw bits. A float with reversed bytes can be a NaN, which never compares equal to
  // itself, so swapped floats cannot be checked as floats.
  auto word = [](const void* v) {
    uint32_t w;
    std::memcpy(&w, v, 4);
    return w;
  };
  // Conversion works in place, so the expected values are derived from copies taken beforehand.
  // Until the profile is converted back, its lengths and sizes are not usable as numbers: the
  // width 20, 0x14, reads as 0x14000000.
  const uint32_t sizeClass = word(&p.sizeClass);
  const uint32_t aux = word(&p.auxiliaryBlocks[1].bandVariation[1][3]);
  const uint32_t auxWord = word(&p.auxiliaryWords[2]);
  const int32_t lengths0 = p.sampleLengths[0];

  p.swapByteOrder();
  EXPECT_EQ(p.byteSwapped, 1);
  EXPECT_EQ(word(&p.models[0].values[7]), 0x0000803Fu);
  EXPECT_EQ(p.levels[0][1].measurementCount, 0x04030201);
  EXPECT_EQ(p.levelsSnapshot[0].measurementCount, 0x01020304);  // the snapshot is not converted
  EXPECT_EQ(word(&p.sizeClass), __builtin_bswap32(sizeClass));
  EXPECT_EQ(word(&p.auxiliaryBlocks[1].bandVariation[1][3]), __builtin_bswap32(aux));
  EXPECT_EQ(word(&p.auxiliaryWords[2]), __builtin_bswap32(auxWord));
  EXPECT_EQ(p.sampleLengths[0], static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(lengths0))));
  EXPECT_EQ(p.sampleWidth, static_cast<int32_t>(__builtin_bswap32(20)));
  EXPECT_EQ(p.sourceSignature, __builtin_bswap32(0xABCD1234u));
  EXPECT_EQ(p.areaHeight, static_cast<int32_t>(__builtin_bswap32(100)));
  // This length has 64 bits, so all eight bytes are reversed: 11 becomes 0x0B00000000000000.
  // Swapping two halves separately would put the bytes in the wrong place.
  EXPECT_EQ(p.exifBlock.length, static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(exifLength))));
  EXPECT_EQ(p.colorSpace, 1);  // stored as a byte in files: never converted
  EXPECT_EQ(p.clipping[2], 1);

  // Release converts back before it hashes and frees.
  p.release();
  EXPECT_EQ(p.byteSwapped, 0);
  EXPECT_EQ(p.sizeClass, 4);
  EXPECT_EQ(p.signature, plain.signature);
}

TEST(NoiseProfile, ByteOrderConversionTwiceRestoresTheRecord) {
  NoiseProfile p;
  fill(p);
  // A byte image of this very object, pointers and padding included. A second profile would not
  // do, as its buffers have other addresses.
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(&p), reinterpret_cast<uint8_t*>(&p) + sizeof p);
  p.swapModels();
  p.swapModels();
  p.swapLevelRecords();
  p.swapLevelRecords();
  // The first call sets byteSwapped and the second clears it, so the mark matches the image again
  // as well.
  p.swapByteOrder();
  p.swapByteOrder();
  EXPECT_EQ(std::memcmp(before.data(), &p, sizeof p), 0);
}

TEST(ExifInfoRecord, ClearZeroesEveryField) {
  ExifInfo info;
  // Filling with a nonzero pattern first makes any byte that clear misses show up, padding between
  // fields included.
  std::memset(&info, 0xA5, sizeof info);
  info.clear();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  for (size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

}  // namespace
