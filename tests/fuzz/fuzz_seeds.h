#pragma once
// The seed corpora of the fuzz targets: real files of each reader's format,
// made by our own writers (a profile measured by the engine, presets, the
// sequence block of a clip as it is flattened, TIFF files of every sample
// layout the pixel reader takes, JPEG files from libjpeg with EXIF blocks
// and maker notes written by our TIFF library, the update feeds of the
// update check's tests). The fuzz build writes them
// at build time (fuzz_seed_writer); the plain tests check that each seed is
// accepted by its reader and passes its target's check.
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzseeds {

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Seed> noiseProfile();
std::vector<Seed> preset();
std::vector<Seed> tiffDirectory();
std::vector<Seed> tiffImage();
std::vector<Seed> jpegImage();
std::vector<Seed> sequenceData();
std::vector<Seed> updateFeed();

struct Corpus {
  const char* target;  // the fuzz target is <target>_fuzzer
  std::vector<Seed> (*make)();
};

// Every corpus, in the order scripts/fuzz runs the targets.
const std::vector<Corpus>& corpora();

}  // namespace fuzzseeds
