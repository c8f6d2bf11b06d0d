// The fuzz targets' inputs in the plain suite: every seed is a real file of
// its format (its reader accepts it, so a fuzzer starting from it gets past
// the first checks) and passes its target's check, and every input that a
// fuzzer once found still passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "engine/imagefiles/image_io.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/mem_file.h"
#include "tests/engine/tiff/tiff_test_walk.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/fuzz/fuzz_regressions.h"
#include "tests/fuzz/fuzz_seeds.h"

namespace {

using Check = std::string (*)(const uint8_t*, size_t);

// Keyed by the corpus names of fuzz_seeds. A name missing here is not skipped quietly: the seed
// test's at() throws and the regression test asserts on find().
const std::map<std::string, Check>& checks() {
  static const std::map<std::string, Check> table = {
      {"noise_profile", fuzzcheck::noiseProfile},   {"preset", fuzzcheck::preset},
      {"tiff_directory", fuzzcheck::tiffDirectory}, {"tiff_image", fuzzcheck::tiffImage},
      {"jpeg_image", fuzzcheck::jpegImage},         {"sequence_data", fuzzcheck::sequenceData},
      {"update_feed", fuzzcheck::updateFeed},
  };
  return table;
}

// Makes a corpus on first request and keeps it for the whole process, since several tests read the
// same seeds. The target must be a name listed in corpora(), because only a match there sets `it`
// before it is dereferenced.
const std::vector<fuzzseeds::Seed>& seedsOf(const std::string& target) {
  static std::map<std::string, std::vector<fuzzseeds::Seed>> made;
  auto it = made.find(target);
  if (it == made.end()) {
    for (const fuzzseeds::Corpus& c : fuzzseeds::corpora())
      if (target == c.target) it = made.emplace(target, c.make()).first;
  }
  return it->second;
}

class SeedCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(SeedCorpus, EverySeedPassesItsTargetsCheck) {
  const auto& seeds = seedsOf(GetParam());
  ASSERT_GE(seeds.size(), 4u);
  std::set<std::string> names;
  for (const fuzzseeds::Seed& seed : seeds) {
    // Seed names become file names in the corpus folder, so a second seed of the same name would
    // overwrite the first there.
    EXPECT_TRUE(names.insert(seed.name).second) << "two seeds named " << seed.name;
    EXPECT_FALSE(seed.bytes.empty()) << seed.name;
    EXPECT_EQ(checks().at(GetParam())(seed.bytes.data(), seed.bytes.size()), "") << seed.name;
  }
}

// A new target has to be added to this list by hand: the next test compares corpora() with
// checks(), not with these names.
INSTANTIATE_TEST_SUITE_P(Targets, SeedCorpus,
                         ::testing::Values("noise_profile", "preset", "tiff_directory", "tiff_image", "jpeg_image",
                                           "sequence_data", "update_feed"));

// Equal sizes and a table entry for each corpus name together mean that neither side has a target
// the other lacks, as long as no corpus name is listed twice.
TEST(SeedCorpus, EveryTargetHasACorpus) {
  ASSERT_EQ(fuzzseeds::corpora().size(), checks().size());
  for (const fuzzseeds::Corpus& c : fuzzseeds::corpora()) EXPECT_EQ(checks().count(c.target), 1u) << c.target;
}

// Seeds that show a refusal on purpose; every other seed must be accepted.
bool refusedOnPurpose(const std::string& name) {
  // The first two names come from preset(), the last from jpegImage(); a seed renamed there must
  // be renamed here.
  return name == "header-502" || name == "header-profile-marker" || name == "cmyk";
}

TEST(SeedCorpus, ProfilesAndPresetsAreAccepted) {
  int ready = 0;
  for (const fuzzseeds::Seed& seed : seedsOf("noise_profile")) {
    NoiseProfile p;
    bool rebuild = false;
    EXPECT_EQ(p.readFromBuffer(seed.bytes.data(), int64_t(seed.bytes.size()), &rebuild), 0) << seed.name;
    // The three seeds written from the measured profile with its ready flag untouched should count
    // here; not-ready-opponent clears the flag and is still accepted.
    ready += p.ready;
  }
  EXPECT_GE(ready, 3);  // the measured profile filters
  for (const fuzzseeds::Seed& seed : seedsOf("preset")) {
    FilterSettings record = factoryFilterSettings;
    MemFile file(&standardAllocator);
    file.write(seed.bytes.data(), int64_t(seed.bytes.size()));
    file.seek(0, false);
    // Comparing the two truth values catches both mistakes: a good seed refused and a deliberately
    // bad one accepted.
    EXPECT_EQ(FilterSettings::read(record, &file) == 0, !refusedOnPurpose(seed.name)) << seed.name;
  }
}

TEST(SeedCorpus, ImagesLoadWithTheirCameraData) {
  // The process id keeps test processes that run at the same time from writing to each other's
  // file.
  const std::string base = ::testing::TempDir() + "vv_seed_" + std::to_string(getpid());
  int withIso = 0;
  for (const char* target : {"tiff_image", "jpeg_image"}) {
    // One file per target, cut to nothing by each "wb" open and removed after the last seed.
    const std::string path = base + (std::string(target) == "tiff_image" ? ".tif" : ".jpg");
    for (const fuzzseeds::Seed& seed : seedsOf(target)) {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f);
      std::fclose(f);
      ImageIO image;
      EXPECT_EQ(image.load(path.c_str(), false, true).code == ilcSuccess, !refusedOnPurpose(seed.name)) << seed.name;
      // Each of the ten cameras appears once as TIFF and once as JPEG, which makes 20 images, and
      // xmp-before-exif is one more.
      withIso += image.exif.isoValid;
    }
    std::remove(path.c_str());
  }
  // Every camera's ISO comes through, from the standard field or its maker note.
  EXPECT_GE(withIso, 18);
}

TEST(SeedCorpus, DirectoryStructuresReadWhole) {
  for (const fuzzseeds::Seed& seed : seedsOf("tiff_directory")) {
    // The walk gets its own copy as char, so the cached seed stays as it was made.
    std::vector<char> buffer(seed.bytes.begin(), seed.bytes.end());
    tifftest::Totals totals;
    EXPECT_TRUE(tifftest::walkStructure(buffer, "r", totals)) << seed.name;
    EXPECT_GE(totals.directories, 1) << seed.name;
    EXPECT_EQ(totals.broken, 0) << seed.name;
  }
}

// Inputs the fuzzers found, each kept with the fault it showed.
TEST(FuzzRegressions, FoundInputsPassTheirChecks) {
  for (const fuzzregressions::Input& input : fuzzregressions::inputs()) {
    const auto check = checks().find(input.target);
    ASSERT_NE(check, checks().end()) << input.target;
    EXPECT_EQ(check->second(input.bytes.data(), input.bytes.size()), "") << input.target << ": " << input.fault;
  }
}

}  // namespace
