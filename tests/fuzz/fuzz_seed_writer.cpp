// Writes the seed corpus of every fuzz target: FOLDER/<target>/<seed name>,
// replacing what an earlier build left there.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/fuzz/fuzz_seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_writer FOLDER\n");
    return 1;
  }
  namespace fs = std::filesystem;
  const fs::path root = argv[1];
  for (const fuzzseeds::Corpus& corpus : fuzzseeds::corpora()) {
    const fs::path folder = root / corpus.target;
    // Only this target's folder is cleared, so that seeds since renamed or dropped do not linger.
    // An error here is ignored, but create_directories below has no error code and throws if the
    // folder cannot be made.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    const std::vector<fuzzseeds::Seed> seeds = corpus.make();
    for (const fuzzseeds::Seed& seed : seeds) {
      std::ofstream out(folder / seed.name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
      // The stream stays failed after a failed open, so this one test covers opening as well as
      // writing.
      if (!out) {
        std::fprintf(stderr, "fuzz_seed_writer: cannot write %s\n", (folder / seed.name).c_str());
        return 1;
      }
    }
    std::printf("%zu seeds for %s\n", seeds.size(), corpus.target);
  }
  return 0;
}
