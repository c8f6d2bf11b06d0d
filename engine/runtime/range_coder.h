#pragma once
// A carry-less byte-oriented range coder with an adaptive frequency model,
// and the sample-plane compression built on it. The compressed bytes are a
// stored format (profile files and the host project's profile area): every
// step is exact unsigned 32-bit arithmetic, wrapping.
#include <cstdint>
#include <cstdio>

struct RangeCoderModel {
  // Sets up a model of symbolCount symbols over the caller's frequency array,
  // copying the initial frequencies or setting every one to 1 when none are
  // given. Returns true when the model is unusable: limit or total above
  // 65,536 (the coder's precision), no symbols, or no frequency array.
  bool init(uint32_t symbolCount, uint32_t* frequencyArray, const uint32_t* initialFrequencies,
            uint32_t increment, uint32_t limit, bool adaptive);

  // Sum of the frequencies below symbol s (moves the search cache to s).
  uint32_t cumulative(uint32_t s);
  // The symbol whose interval holds target (target < total), with its
  // cumulative frequency.
  uint32_t find(uint32_t target, uint32_t* below);
  // After coding s: adds the increment, halving every frequency once the
  // total passes the limit.
  void update(uint32_t s);

  uint32_t* frequencies = nullptr;
  uint32_t total = 0;
  uint32_t increment = 0;
  uint32_t limit = 0;
  bool adaptive = false;
  // Sums of the frequencies below boundaryHalf, boundaryA and boundaryB; they
  // only shorten the searches.
  uint32_t sumHalf = 0, sumA = 0, sumB = 0;
  uint32_t cacheIndex = 0, cacheSum = 0;
  uint32_t symbolCount = 0;
  uint32_t boundaryHalf = 0;   // symbolCount / 2
  uint32_t boundaryThird = 0;  // symbolCount / 3
  uint32_t boundaryA = 0;      // 5 * symbolCount / 22
  uint32_t boundaryB = 0;      // 2 * symbolCount / 3
};

struct RangeEncoder {
  // Output goes to the buffer when one is given, else to the file.
  void init(FILE* outputFile, uint8_t* buffer, int64_t bufferLength);
  // 0, or -1 with error 1 when the symbol cannot be coded by the model (not
  // below symbolCount, or of frequency 0); nothing is emitted then.
  int encode(RangeCoderModel& model, uint32_t symbol);
  // Emits the 4 bytes of low, most significant first.
  void flush();

  uint32_t low = 0;
  uint32_t range = 0;
  uint32_t count = 0;  // bytes emitted
  int32_t error = 0;   // 0 none, 1 symbol out of range, 2 output full or not writable
  FILE* file = nullptr;
  uint8_t* outPosition = nullptr;
  uint8_t* outEnd = nullptr;

 private:
  void emit(uint8_t byte);
};

struct RangeDecoder {
  // Input comes from the buffer when one is given, else from the file; reads
  // the first 4 bytes into code.
  void init(FILE* inputFile, const uint8_t* buffer, int64_t bufferLength);
  // The next symbol, or -1 with error 1 when the input cannot have come from
  // the encoder.
  int decode(RangeCoderModel& model);

  uint32_t low = 0;
  uint32_t code = 0;
  uint32_t range = 0;
  uint32_t count = 0;  // bytes consumed
  int32_t error = 0;   // 0 none, 1 corrupt input, 2 input exhausted
  FILE* file = nullptr;
  const uint8_t* inPosition = nullptr;
  const uint8_t* inEnd = nullptr;

 private:
  uint8_t next();
};

// Compresses a plane of n bytes (n of 1 or more): its first byte, then the
// differences of neighbouring bytes modulo 256. Returns the compressed length,
// or -1 when the output does not fit the capacity or n is below 1.
int32_t rangeCompress(const uint8_t* source, int64_t n, uint8_t* destination, int32_t capacity);

// Restores exactly outputLength bytes. A corrupt input gives wrong bytes,
// never more than outputLength of them; nothing is reported.
void rangeDecompress(const uint8_t* data, int32_t length, uint8_t* output, int64_t outputLength);
