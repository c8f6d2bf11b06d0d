/*
 * Checks how filter settings travel to and from preset files, down to the single byte: a 14-byte
 * header followed by the raw record, 2842 bytes in all. Helpers build such files in memory from a
 * chosen header tag, marker and record, and the tests hand them to the reader through a MemFile or
 * through a real file in a folder made afresh for each test. Result codes are compared with fixed
 * tables or, for random mutations, with a second statement of the header rules. After a refused
 * load the target is compared with its earlier bytes, so a partial write shows up.
 */
#include "engine/profiles/preset_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/profiles/file_version_table.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/mem_file.h"
#include "tests/engine/profiles/profiles_test_helpers.h"
#include "tests/support/test_child.h"
#include "tests/support/write_limit.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using profilestest::bytesOf;

// A record with the tuning assists off (they do not survive a round trip),
// some values away from the factory ones and a description.
FilterSettings sampleRecord() {
  FilterSettings s = factoryFilterSettings;
  s.overallNoiseLevel = 1.7f;
  s.temporalRadius = 4;
  s.clipWord = 12345;
  // Four different bytes, so a record stored in another byte order would not compare equal.
  s.clipWord2 = 0xDEADBEEF;
  s.groupStates[3] = 0;
  s.reserved13[100] = 9;
  // Copies the text and its NUL only. The rest of the field keeps its factory bytes, which the
  // whole-record comparisons cover too.
  std::strcpy(s.description, "Night shots, strong chroma noise");
  return s;
}

// Header of a preset file: tag, NUL, marker, eight zero bytes.
Bytes header(const char* tag, uint16_t marker) {
  // The zero fill supplies byte 3 and bytes 6 to 13, which nothing below sets.
  Bytes b(kPresetHeaderBytes, 0);
  // Exactly three bytes are copied, not a C string, so a tag made of zero bytes works as well.
  std::memcpy(b.data(), tag, 3);
  // The marker is stored low byte first: 0x2DFA becomes FA 2D.
  b[4] = static_cast<unsigned char>(marker & 0xFF);
  b[5] = static_cast<unsigned char>(marker >> 8);
  return b;
}

// The header tag and the version tag inside the record are independent here. That lets a test put
// an 801 record behind an 805 header and see which of the two decides the upgrade.
Bytes presetFile(const char* headerTag, uint16_t marker, const FilterSettings& record) {
  Bytes b = header(headerTag, marker);
  Bytes r = bytesOf(record);
  b.insert(b.end(), r.begin(), r.end());
  return b;
}

// Works on its own copy of the record. Four bytes are taken from the tag, so it must be three
// characters plus the closing NUL of its literal.
FilterSettings withTag(FilterSettings s, const char* tag) {
  std::memcpy(s.versionTag, tag, 4);
  return s;
}

// A record unlike anything a reader produces, to see that failures leave it alone.
FilterSettings sentinelRecord() {
  FilterSettings s;
  // Filling the object as raw memory gives padding bytes a known value too, so two sentinels
  // compare equal byte for byte.
  std::memset(&s, 0xA5, sizeof s);
  return s;
}

// Runs the reader on bytes that never touch the disk and returns its result code.
int readFromMemory(FilterSettings& record, const Bytes& bytes) {
  MemFile file(&standardAllocator);
  file.write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position behind the last byte. Without going back to the start the reader
  // would find nothing and answer 2.
  file.seek(0, false);
  return FilterSettings::read(record, &file);
}

// Gives each test a private folder, so file names can be reused between tests and a test can count
// what a save left in it.
class PresetFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vv_preset_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
    // NUL instead of the string itself.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // If this fails, dir_ stays empty and TearDown has nothing to remove.
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
  }
  void TearDown() override {
    // The overload with an error code does not throw for file system errors, so a failed clean-up
    // cannot end the test with an exception.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  std::string path(const char* name) const { return (fs::path(dir_) / name).string(); }

  // Replaces an earlier file of the same name, which lets loops reuse one name. The stream closes
  // on return, so the bytes are written out before the caller opens the path.
  std::string writeFile(const char* name, const Bytes& bytes) const {
    std::string p = path(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  // A file that cannot be opened gives an empty result, which then fails the size or content check
  // of the caller.
  static Bytes readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_;
};

TEST_F(PresetFileTest, SaveAndLoadAreByteExact) {
  for (const FilterSettings& record : {factoryFilterSettings, sampleRecord()}) {
    const std::string p = path("round.vfp");
    ASSERT_EQ(FilterSettings::saveToFile(record, p), 0);
    const Bytes file = readFile(p);
    // 14 header bytes and 2828 record bytes. A change of this sum means that the layout of the
    // record or the header has moved.
    ASSERT_EQ(file.size(), 2842u);
    const Bytes expectedHeader = {'8', '0', '5', 0, 0xFA, 0x2D, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 14), expectedHeader);
    EXPECT_EQ(Bytes(file.begin() + 14, file.end()), bytesOf(record));

    // Starting from the sentinel proves that the load sets every byte of the record, not just the
    // fields that differ from the factory ones.
    FilterSettings loaded = sentinelRecord();
    ASSERT_EQ(FilterSettings::loadFromFile(loaded, p), 0);
    EXPECT_EQ(bytesOf(loaded), bytesOf(record));
  }
}

TEST_F(PresetFileTest, TuningAssistsAreWrittenAsTheyAreAndClearedOnReading) {
  FilterSettings record = sampleRecord();
  record.noiseLevelTuningAssistOn = 1;
  record.slowShutterTuningAssistOn = 1;
  record.filterTuningAssistOn = 1;
  const std::string p = path("assist.vfp");
  ASSERT_EQ(FilterSettings::saveToFile(record, p), 0);
  // One of the three switches, looked up at its place in the file: byte 316 of the record, after
  // the header. It shows that the clearing happens on loading and not on saving.
  EXPECT_EQ(readFile(p)[14 + 316], 1);

  FilterSettings loaded;
  ASSERT_EQ(FilterSettings::loadFromFile(loaded, p), 0);
  FilterSettings expected = record;
  expected.noiseLevelTuningAssistOn = 0;
  expected.slowShutterTuningAssistOn = 0;
  expected.filterTuningAssistOn = 0;
  EXPECT_EQ(bytesOf(loaded), bytesOf(expected));
}

// Runs one table of inputs through both the memory reader and the file loader. The order of the
// checks shows in it: a bare header with tag 900 gives 5, not 2, so the tag is judged before the
// length of the body.
TEST_F(PresetFileTest, LoadResultsAndUntouchedTargetOnFailure) {
  const FilterSettings sample = sampleRecord();
  FilterSettings upgraded801;
  // The upgrade function itself produces the expected records, so this test checks that the reader
  // applies it by the record's tag, not what the upgrade changes.
  FilterSettings::assignUpgraded(upgraded801, withTag(sample, "801"));
  FilterSettings upgraded800;
  FilterSettings::assignUpgraded(upgraded800, withTag(sample, "800"));

  Bytes valid = presetFile("805", 0x2DFA, sample);
  Bytes trailing = valid;
  trailing.insert(trailing.end(), 500, 0x77);
  Bytes noisyHeader = valid;
  noisyHeader[3] = 'Z';
  // Bytes 6 to 13 get their own index as value, so none of them is zero any more.
  for (int i = 6; i < 14; ++i) noisyHeader[i] = static_cast<unsigned char>(i);
  Bytes shortRecord = header("805", 0x2DFA);
  // Keeps the 14 header bytes and adds 2000 bytes of value 1, too few for a record.
  shortRecord.resize(14 + 2000, 1);
  Bytes oneShort = valid;
  oneShort.pop_back();

  // A null result stands for a refused input, whose target must still be the sentinel.
  struct Case {
    const char* name;
    Bytes bytes;
    int expected;
    const FilterSettings* result;  // the record expected on success
  };
  // The result pointers refer to records above and to the factory settings, which must outlive the
  // table. The older marker 0xA38C is accepted only with some tags: 20p passes the marker check
  // and fails as too old with 4, while 20r already fails at the marker with 3.
  const std::vector<Case> cases = {
      {"current preset", valid, 0, &sample},
      {"bytes after the record are ignored", trailing, 0, &sample},
      {"header byte 3 and reserved bytes are ignored", noisyHeader, 0, &sample},
      {"header 800", presetFile("800", 0x2DFA, withTag(sample, "800")), 0, &upgraded800},
      {"record 801 behind header 805", presetFile("805", 0x2DFA, withTag(sample, "801")), 0, &upgraded801},
      {"record tag unknown", presetFile("805", 0x2DFA, withTag(sample, "9z9")), 0, &factoryFilterSettings},
      {"empty file", {}, 2, nullptr},
      {"13 bytes", Bytes(valid.begin(), valid.begin() + 13), 2, nullptr},
      {"header and 2000 record bytes", shortRecord, 2, nullptr},
      {"one byte short", oneShort, 2, nullptr},
      {"profile marker with tag 805", presetFile("805", 0xA38C, sample), 3, nullptr},
      {"other marker", presetFile("805", 0x2DFB, sample), 3, nullptr},
      {"byte-swapped marker", presetFile("805", 0xFA2D, sample), 3, nullptr},
      {"profile marker with tag 20p", presetFile("20p", 0xA38C, sample), 4, nullptr},
      {"profile marker with tag 20q", presetFile("20q", 0xA38C, sample), 4, nullptr},
      {"profile marker with tag 20r", presetFile("20r", 0xA38C, sample), 3, nullptr},
      {"profile marker with tag 900", presetFile("900", 0xA38C, sample), 5, nullptr},
      {"tag 502", presetFile("502", 0x2DFA, sample), 4, nullptr},
      {"tag @ .", presetFile("@ .", 0x2DFA, sample), 4, nullptr},
      {"tag 900", presetFile("900", 0x2DFA, sample), 5, nullptr},
      {"zero tag", presetFile("\0\0\0", 0x2DFA, sample), 5, nullptr},
      {"unknown tag with a short body", Bytes(header("900", 0x2DFA)), 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSettings target = sentinelRecord();
    EXPECT_EQ(readFromMemory(target, c.bytes), c.expected);
    FilterSettings fromFile = sentinelRecord();
    EXPECT_EQ(FilterSettings::loadFromFile(fromFile, writeFile("case.vfp", c.bytes)), c.expected);
    // The two branches yield a temporary copy, and the reference keeps it alive until the end of
    // this pass of the loop.
    const FilterSettings& want = c.result ? *c.result : sentinelRecord();
    EXPECT_EQ(bytesOf(target), bytesOf(want));
    EXPECT_EQ(bytesOf(fromFile), bytesOf(want));
  }

  // Files that cannot be opened, or are not files at all.
  const std::string fifo = path("pipe.vfp");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here. The loader
  // has to refuse it without hanging.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A missing file, a folder, a pipe and an empty path share result 1, apart from the codes for
  // bad content.
  for (const std::string& p : {path("missing.vfp"), dir_, fifo, std::string()}) {
    SCOPED_TRACE(p);
    FilterSettings target = sentinelRecord();
    EXPECT_EQ(FilterSettings::loadFromFile(target, p), 1);
    EXPECT_EQ(bytesOf(target), bytesOf(sentinelRecord()));
  }
}

// A damaged preset whose header is sound: values beyond what the settings
// page's controls take are brought into their ranges (the radius as the
// render takes it); a value that is no number refuses the file as no preset,
// with the target left as it was.
TEST_F(PresetFileTest, DamagedValuesAreBroughtIntoRangeOrRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(FilterSettings&)> damage;
    int expected;
    // Applied to a copy of the damaged record to get the expected one, so fields the case does not
    // mention must come back unchanged. It is null where the load is refused.
    std::function<void(FilterSettings&)> mend;  // what the loaded record differs in from the damaged one
  };
  // Out of range and not finite are treated differently: a luminance amount of 1e30 is finite and
  // becomes 1, while infinite sharpening refuses the file with 3. Modes and switches have
  // replacements of their own, so sharpeningOn 2 becomes 0 but spatialFilterOn 0xFF becomes 1.
  const std::vector<Case> cases = {
      {"radius 1000000", [](FilterSettings& s) { s.temporalRadius = 1000000; }, 0,
       [](FilterSettings& s) { s.temporalRadius = 5; }},
      {"radius -7", [](FilterSettings& s) { s.temporalRadius = -7; }, 0,
       [](FilterSettings& s) { s.temporalRadius = 1; }},
      {"luminance amount 1e30", [](FilterSettings& s) { s.channelReductionAmounts[0] = 1e30f; }, 0,
       [](FilterSettings& s) { s.channelReductionAmounts[0] = 1.0f; }},
      {"luminance noise level 1e30 and a negative Ultra Low level",
       [](FilterSettings& s) {
         s.channelNoiseLevels[0] = 1e30f;
         s.frequencyNoiseLevels[4] = -3.0f;
       },
       0,
       [](FilterSettings& s) {
         s.channelNoiseLevels[0] = 2.5f;
         s.frequencyNoiseLevels[4] = 0.0f;
       }},
      {"dust threshold 9 and mix amount 2",
       [](FilterSettings& s) {
         s.dustAndScratchesThreshold = 9.0f;
         s.channelMixAmounts[2] = 2.0f;
       },
       0,
       [](FilterSettings& s) {
         s.dustAndScratchesThreshold = 5.0f;
         s.channelMixAmounts[2] = 1.0f;
       }},
      {"noise level not a number", [nan](FilterSettings& s) { s.overallNoiseLevel = nan; }, 3, nullptr},
      {"temporal noise level minus infinity", [inf](FilterSettings& s) { s.temporalNoiseLevel = -inf; }, 3,
       nullptr},
      {"a value without a control not a number", [nan](FilterSettings& s) { s.auxiliaryStageValues[6] = nan; }, 3,
       nullptr},
      {"sharpening infinite", [inf](FilterSettings& s) { s.frequencySharpeningAmounts[2] = inf; }, 3, nullptr},
      {"a dust mode, a quality mode and a switch no filter knows",
       [](FilterSettings& s) {
         s.dustAndScratchesMode = 7;
         s.spatialQualityMode = -1;
         s.sharpeningOn = 2;
         s.spatialFilterOn = 0xFF;
       },
       0,
       [](FilterSettings& s) {
         s.dustAndScratchesMode = 0;
         s.spatialQualityMode = 0;
         s.sharpeningOn = 0;
         s.spatialFilterOn = 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSettings damaged = sampleRecord();
    c.damage(damaged);
    const std::string p = writeFile("damaged.vfp", presetFile("805", 0x2DFA, damaged));
    FilterSettings target = sampleRecord();
    // The damaged record starts with radius 4. A target with 3 makes a refused load that copied
    // the record anyway visible.
    target.temporalRadius = 3;
    const FilterSettings before = target;
    ASSERT_EQ(FilterSettings::loadFromFile(target, p), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(bytesOf(target), bytesOf(before));
      // Leaves before mend is called, since calling an empty std::function throws.
      continue;
    }
    FilterSettings wanted = damaged;
    c.mend(wanted);
    EXPECT_EQ(bytesOf(target), bytesOf(wanted));
  }

  // Values at the ends of their ranges stay exactly as they were.
  FilterSettings edges = sampleRecord();
  edges.temporalRadius = 1;
  edges.overallNoiseLevel = 2.5f;
  edges.channelReductionAmounts[0] = 0.0f;
  edges.dustAndScratchesThreshold = 5.0f;
  // Finite but huge, so it passes the finiteness check and no range applies. The same array
  // holding a NaN refuses the file in the table above.
  edges.auxiliaryStageValues[2] = 1e30f;  // no control sets it
  edges.spatialQualityMode = 2;
  edges.temporalQualityMode = 2;  // an older record's spatial mode, copied by the upgrade
  edges.slowShutterMode = 1;
  edges.edgeSmoothingOn = 1;
  FilterSettings loaded = sentinelRecord();
  ASSERT_EQ(FilterSettings::loadFromFile(loaded, writeFile("edges.vfp", presetFile("805", 0x2DFA, edges))), 0);
  EXPECT_EQ(bytesOf(loaded), bytesOf(edges));
}

TEST_F(PresetFileTest, OversizedFileIsRefusedWithoutReadingIt) {
  // A sparse file far larger than any preset, with a valid preset at its start.
  const std::string p = writeFile("huge.vfp", presetFile("805", 0x2DFA, sampleRecord()));
  // Extends the file to 2^40 bytes without storing them. A file system that cannot do this skips
  // the test instead of failing it.
  if (truncate(p.c_str(), int64_t{1} << 40) != 0) GTEST_SKIP() << "no sparse files here";
  FilterSettings target = sentinelRecord();
  // The answer is 1, as for a file that cannot be opened, although the first 2842 bytes alone
  // would load. A modest tail, such as the 500 bytes tried earlier, is still accepted.
  EXPECT_EQ(FilterSettings::loadFromFile(target, p), 1);
  EXPECT_EQ(bytesOf(target), bytesOf(sentinelRecord()));
}

TEST_F(PresetFileTest, StorageUse) {
  FilterSettings record = sampleRecord();
  // Without a storage, writing answers 1 and reading answers 2, the same code as for a file that
  // is too short.
  EXPECT_EQ(FilterSettings::write(record, nullptr), 1);
  EXPECT_EQ(FilterSettings::read(record, nullptr), 2);
  EXPECT_EQ(bytesOf(record), bytesOf(sampleRecord()));

  // Two presets back to back: each read starts at the storage's position.
  FilterSettings second = factoryFilterSettings;
  second.mixAmount = 0.25f;
  MemFile file(&standardAllocator);
  ASSERT_EQ(FilterSettings::write(record, &file), 0);
  ASSERT_EQ(FilterSettings::write(second, &file), 0);
  EXPECT_EQ(file.size(), 2 * 2842);
  file.seek(0, false);
  FilterSettings a, b;
  ASSERT_EQ(FilterSettings::read(a, &file), 0);
  ASSERT_EQ(FilterSettings::read(b, &file), 0);
  EXPECT_TRUE(FilterSettings::equals(a, record));
  EXPECT_TRUE(FilterSettings::equals(b, second));
  // Both presets are used up, so the position is at the end and a third read finds no header.
  EXPECT_EQ(FilterSettings::read(a, &file), 2);
}

TEST_F(PresetFileTest, SaveFailures) {
  EXPECT_EQ(FilterSettings::saveToFile(factoryFilterSettings, path("no/such/folder/x.vfp")), 1);
  EXPECT_EQ(FilterSettings::saveToFile(factoryFilterSettings, dir_), 1);
  EXPECT_EQ(FilterSettings::saveToFile(factoryFilterSettings, ""), 1);
  // The save aimed at the folder itself must not have replaced or removed it.
  EXPECT_TRUE(fs::is_directory(dir_));
}

TEST_F(PresetFileTest, NamesAsLongAsTheFolderTakesAreSavedAndLoaded) {
  // The file goes through a temporary name beside it, which must fit too.
  for (size_t length : {size_t(230), size_t(250), size_t(255)}) {
    SCOPED_TRACE(length);
    // The extension takes four of the bytes: length 255 means 251 letters and ".vfp".
    const std::string name = std::string(length - 4, 'p') + ".vfp";
    const std::string p = path(name.c_str());
    ASSERT_EQ(FilterSettings::saveToFile(sampleRecord(), p), 0);
    ASSERT_EQ(FilterSettings::saveToFile(sampleRecord(), p), 0);  // over the old one
    FilterSettings loaded = sentinelRecord();
    ASSERT_EQ(FilterSettings::loadFromFile(loaded, p), 0);
    EXPECT_EQ(bytesOf(loaded), bytesOf(sampleRecord()));
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(dir_)) entries.push_back(e.path().filename().string());
    // Exactly one entry may remain, so a temporary file left by either save would fail here.
    EXPECT_EQ(entries, std::vector<std::string>{name});
    // Empties the folder, as the next length expects to find only its own file.
    fs::remove(p);
  }
}

// Saves over an existing preset while the process may write no more than 1000
// bytes to any file: the save fails and the old file stays whole.
VV_TEST_CHILD(save_over_with_write_limit) {
  // The path comes through the environment. Codes 10 and 11 tell a missing path and a limit that
  // could not be set apart from a finished run, which returns 0 whatever the save answered.
  const char* target = std::getenv("VV_PRESET_TARGET");
  if (!target) return 10;
  // The limit holds for the whole process, which is why this runs in a child. A preset needs 2842
  // bytes, so its write breaks off partway.
  if (!vvtest::limitFileWrites(1000)) return 11;
  FilterSettings other = factoryFilterSettings;
  other.mixAmount = 0.1f;
  // The save's result goes to the standard output, where the parent test compares it as text.
  std::printf("%d", FilterSettings::saveToFile(other, target));
  return 0;
}

TEST_F(PresetFileTest, FailedSaveKeepsTheOldFile) {
  const std::string p = path("old.vfp");
  ASSERT_EQ(FilterSettings::saveToFile(sampleRecord(), p), 0);
  const Bytes before = readFile(p);
  setenv("VV_PRESET_TARGET", p.c_str(), 1);
  int exitCode = -1;
  const std::string out = vvtest::runChild("save_over_with_write_limit", &exitCode);
  // Removed before the assertions, so that a failing one cannot leave the variable set for later
  // tests.
  unsetenv("VV_PRESET_TARGET");
  ASSERT_EQ(exitCode, 0);
  // Result 2 means that writing failed after it had begun, unlike the 1 for a target that cannot
  // be created.
  EXPECT_EQ(out, "2");
  EXPECT_EQ(readFile(p), before);
  // Nothing is left behind beside it.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// Fixed-seed mutations of valid and nearly valid presets. The reader must
// answer every input with one of its codes, leave the target alone unless it
// answers 0, and agree with the header rules.
int expectedCode(const Bytes& b) {
  // The order of these checks is part of the rule. A file with both a bad marker and an unknown
  // tag gives 3, and a known old tag gives 4 however short its body is.
  if (b.size() < 14) return 2;
  const int k = findFileVersion(reinterpret_cast<const char*>(b.data()));
  uint16_t marker = static_cast<uint16_t>(b[4] | (b[5] << 8));
  // An unknown tag has index -1 and so passes this test too. That is why tag 900 with marker
  // 0xA38C ends in 5 and not in 3.
  if (k <= 5 && marker == 0xA38C) marker = 0x2DFA;
  if (marker != 0x2DFA) return 3;
  if (k == -1) return 5;
  if (k < 9) return 4;
  if (b.size() < 2842) return 2;
  FilterSettings body, upgraded;
  std::memcpy(&body, &b[14], sizeof body);
  FilterSettings::assignUpgraded(upgraded, body);
  // The upgraded record is judged, not the bytes of the file. A record with an unknown tag is
  // replaced by the factory settings and is judged by those.
  return FilterSettings::valuesFinite(upgraded) ? 0 : 3;
}

TEST_F(PresetFileTest, MutatedInputsAreReadSafely) {
  const FilterSettings sample = sampleRecord();
  // The last seed is refused with 4 as it stands. The others load, including the one whose record
  // carries a zero tag.
  const std::vector<Bytes> seeds = {
      presetFile("805", 0x2DFA, sample),
      presetFile("800", 0x2DFA, withTag(sample, "\0\0\0")),
      presetFile("801", 0x2DFA, withTag(sample, "801")),
      presetFile("20p", 0xA38C, sample),
  };
  const char* const tags[] = {"805", "802", "801", "800", "502", "20r", "20p", "@ .", "900", "\0\0\0"};
  const uint16_t markers[] = {0x2DFA, 0xA38C, 0x0000, 0xFFFF};

  std::mt19937 rng(0x5EEDu);
  int counts[6] = {};
  constexpr int kInputs = 24000;
  for (int i = 0; i < kInputs; ++i) {
    Bytes b = seeds[rng() % seeds.size()];
    // Kinds 4 and 5 share the last branch, so about a third of the inputs get bit flips.
    const unsigned kind = rng() % 6;
    if (kind == 0) {
      // The new length runs from 0 up to the full size, both included.
      b.resize(rng() % (b.size() + 1));  // truncated anywhere
    } else if (kind == 1) {
      b.resize(b.size() + rng() % 64, static_cast<unsigned char>(rng()));  // extended
    } else if (kind == 2) {
      std::memcpy(b.data(), tags[rng() % std::size(tags)], 3);
      const uint16_t m = markers[rng() % std::size(markers)];
      b[4] = static_cast<unsigned char>(m);
      b[5] = static_cast<unsigned char>(m >> 8);
    } else if (kind == 3) {
      // The version tag sits 776 bytes into the record. Its fourth byte gets a random value, so
      // the upgrade must cope with a tag that has no NUL.
      std::memcpy(&b[14 + 776], tags[rng() % std::size(tags)], 3);  // record tag
      b[14 + 779] = static_cast<unsigned char>(rng());
    } else {
      // From 1 to 16 single bits. Flipping one bit twice restores it, which does no harm because
      // the expected code is worked out from the final bytes.
      const int flips = 1 + static_cast<int>(rng() % 16);
      for (int f = 0; f < flips; ++f) {
        // Mostly the header and the fields the upgrade reads, sometimes anywhere.
        const size_t at = (rng() % 2) ? rng() % 20 : rng() % b.size();
        b[at] ^= static_cast<unsigned char>(1u << (rng() % 8));
      }
    }

    FilterSettings target = sentinelRecord();
    const int code = readFromMemory(target, b);
    ASSERT_EQ(code, expectedCode(b)) << "input " << i;
    // The assertion above has tied the code to 0, 2, 3, 4 or 5, so the index stays inside the
    // array.
    ++counts[code];
    if (code != 0) {
      ASSERT_EQ(bytesOf(target), bytesOf(sentinelRecord())) << "input " << i;
    } else {
      FilterSettings body;
      // Code 0 implies at least 2842 bytes, so a whole record is there to copy.
      std::memcpy(&body, &b[14], sizeof body);
      FilterSettings expected;
      FilterSettings::assignUpgraded(expected, body);
      // Repeats the reader's work on the values: first the upgrade, then the correction of values
      // outside their ranges.
      FilterSettings::checkOutsideRecord(expected);
      ASSERT_EQ(bytesOf(target), bytesOf(expected)) << "input " << i;
      ASSERT_EQ(std::memcmp(target.versionTag, "805", 3), 0);
      ASSERT_EQ(target.filterTuningAssistOn | target.noiseLevelTuningAssistOn | target.slowShutterTuningAssistOn,
                0);
    }
    // A few go through a file too: the file path must answer alike.
    if (i % 500 == 0) {
      // Every 500th input makes 48 files in all, enough to compare the two ways without slowing
      // the loop.
      FilterSettings fromFile = sentinelRecord();
      ASSERT_EQ(FilterSettings::loadFromFile(fromFile, writeFile("mutant.vfp", b)), code) << "input " << i;
      ASSERT_EQ(bytesOf(fromFile), bytesOf(target)) << "input " << i;
    }
  }
  // Every result of the reader was reached.
  for (int code : {0, 2, 3, 4, 5}) EXPECT_GT(counts[code], 100) << "code " << code;
}

}  // namespace
