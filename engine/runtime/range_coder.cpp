/*
 * Codes symbols as sub-intervals of a 32-bit range, with frequencies that follow the data, and
 * compresses byte planes that way. The encoder narrows low and range by the model's sums and emits
 * the leading byte of low; the decoder repeats the same arithmetic while code holds a 4-byte
 * window of the input. Both sides must set up their models alike and update them after the same
 * symbols, since one differing frequency spoils everything decoded after it.
 */
#include "engine/runtime/range_coder.h"

namespace {

// Coding goes on only once range is at least kBottom, so a total of up to 65,536 leaves range /
// total at 1 or more.
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBottom = 1u << 16;
constexpr uint32_t kMaxTotal = 65536;

// Sample-plane model: 256 byte values, all starting at 1, +4 per coded
// symbol, halved once the total passes 65,535.
constexpr uint32_t kPlaneSymbols = 256;
// From 256 the total reaches 65,536 after 16,320 symbols and is halved at once, before the next
// symbol is coded.
constexpr uint32_t kPlaneIncrement = 4;
constexpr uint32_t kPlaneLimit = 0xFFFF;

inline uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

// ---- model ----------------------------------------------------------------

bool RangeCoderModel::init(uint32_t count, uint32_t* frequencyArray,
                           const uint32_t* initialFrequencies, uint32_t step,
                           uint32_t totalLimit, bool adapt) {
  if (!frequencyArray) count = 0;  // nothing can be coded with it
  frequencies = frequencyArray;
  symbolCount = count;
  increment = step;
  limit = totalLimit;
  adaptive = adapt;
  cacheIndex = 0;
  cacheSum = 0;
  boundaryHalf = count / 2;
  boundaryThird = count / 3;
  boundaryA = 5 * count / 22;
  boundaryB = 2 * count / 3;
  total = sumHalf = sumA = sumB = 0;
  if (count == 0) return true;

  // Summed in 64 bits, so frequencies whose total would wrap 32 bits are still reported as too
  // large.
  uint64_t sum = 0;
  for (uint32_t s = 0; s < count; ++s) {
    uint32_t f = initialFrequencies ? initialFrequencies[s] : 1;
    frequencies[s] = f;
    // Taken before f is added: the sum excludes the boundary symbol's own frequency.
    if (s == boundaryA) sumA = static_cast<uint32_t>(sum);
    if (s == boundaryHalf) sumHalf = static_cast<uint32_t>(sum);
    if (s == boundaryB) sumB = static_cast<uint32_t>(sum);
    sum += f;
  }
  total = static_cast<uint32_t>(sum);
  return limit > kMaxTotal || sum > kMaxTotal;
}

uint32_t RangeCoderModel::cumulative(uint32_t s) {
  // Start from whichever known sum lies nearest to s; the result is exact.
  uint32_t index = 0, sum = 0;
  uint32_t best = s;
  auto consider = [&](uint32_t i, uint32_t c) {
    uint32_t d = distance(i, s);
    if (d < best) {
      best = d;
      index = i;
      sum = c;
    }
  };
  consider(boundaryA, sumA);
  consider(boundaryHalf, sumHalf);
  consider(boundaryB, sumB);
  consider(symbolCount, total);
  consider(cacheIndex, cacheSum);
  // At most one of the two loops moves. With 256 symbols, s = 130 is at most 2 steps from the half
  // boundary at 128.
  for (; index < s; ++index) sum += frequencies[index];
  while (index > s) sum -= frequencies[--index];
  cacheIndex = s;
  cacheSum = sum;
  return sum;
}

uint32_t RangeCoderModel::find(uint32_t target, uint32_t* below) {
  // The nearest known sums at or below and above target bracket the symbol;
  // walk from the closer one.
  uint32_t loIndex = 0, loSum = 0;
  uint32_t hiIndex = symbolCount, hiSum = total;
  auto consider = [&](uint32_t i, uint32_t c) {
    if (c <= target) {
      if (c > loSum || (c == loSum && i > loIndex)) {
        loIndex = i;
        loSum = c;
      }
    } else if (c < hiSum || (c == hiSum && i < hiIndex)) {
      hiIndex = i;
      hiSum = c;
    }
  };
  consider(boundaryA, sumA);
  consider(boundaryHalf, sumHalf);
  consider(boundaryB, sumB);
  consider(cacheIndex, cacheSum);

  uint32_t s, sum;
  // target must be below total: that keeps hiSum above target, which ends the upward walk inside
  // the array and makes the first downward step necessary.
  if (target - loSum <= hiSum - target) {
    s = loIndex;
    sum = loSum;
    while (sum + frequencies[s] <= target) sum += frequencies[s++];
  } else {
    s = hiIndex;
    sum = hiSum;
    do sum -= frequencies[--s];
    while (sum > target);
  }
  cacheIndex = s;
  cacheSum = sum;
  *below = sum;
  return s;
}

// The cache needs no correction here because coding s has just moved it to s, and the sum below s
// does not contain the frequency of s. A call for a symbol below cacheIndex would leave cacheSum
// stale.
void RangeCoderModel::update(uint32_t s) {
  frequencies[s] += increment;
  total += increment;
  if (s < boundaryA) sumA += increment;
  if (s < boundaryHalf) sumHalf += increment;
  if (s < boundaryB) sumB += increment;
  if (total <= limit) return;
  // Halve, rounding up, so that no frequency reaches 0.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < symbolCount; ++i) {
    if (i == boundaryA) sumA = sum;
    if (i == boundaryHalf) sumHalf = sum;
    if (i == boundaryB) sumB = sum;
    frequencies[i] -= frequencies[i] >> 1;
    sum += frequencies[i];
  }
  total = sum;
  // The cached sum predates the halving; index 0 with sum 0 holds for any frequencies.
  cacheIndex = 0;
  cacheSum = 0;
}

// ---- encoder --------------------------------------------------------------

void RangeEncoder::init(FILE* outputFile, uint8_t* buffer, int64_t bufferLength) {
  low = 0;
  range = 0xFFFFFFFFu;
  count = 0;
  error = 0;
  file = outputFile;
  outPosition = buffer;
  outEnd = buffer ? buffer + (bufferLength > 0 ? bufferLength : 0) : nullptr;
}

void RangeEncoder::emit(uint8_t byte) {
  if (outPosition) {
    if (outPosition < outEnd) {
      *outPosition++ = byte;
      ++count;
    } else {
      error = 2;
    }
  } else if (file) {
    if (std::fputc(byte, file) == EOF)
      error = 2;
    else
      ++count;
  } else {
    error = 2;
  }
}

int RangeEncoder::encode(RangeCoderModel& model, uint32_t symbol) {
  // Refused before any state changes. A frequency of 0 would make range 0, and the loop below
  // would then never end.
  if (symbol >= model.symbolCount || model.frequencies[symbol] == 0) {
    error = 1;
    return -1;
  }
  uint32_t r = range / model.total;
  if (r == 0) {  // a model whose total outgrew the coder's precision
    error = 1;
    return -1;
  }
  low += model.cumulative(symbol) * r;
  range = r * model.frequencies[symbol];
  // While low and low + range share their top byte, that byte is final and goes out. If they
  // differ but range is below kBottom, range is cut to end at the next multiple of 65,536, so no
  // carry can reach bytes already emitted. For example, low 0x12FFFFF0 with range 0x100 is cut to
  // 0x10, and 0x12 goes out.
  for (;;) {
    if (((low + range) ^ low) >= kTop) {
      if (range >= kBottom) break;
      range = (0u - low) & (kBottom - 1);
    }
    emit(static_cast<uint8_t>(low >> 24));
    low <<= 8;
    range <<= 8;
  }
  if (model.adaptive) model.update(symbol);
  return 0;
}

void RangeEncoder::flush() {
  // The decoder reads 4 bytes ahead from init on, so these 4 bytes let it finish the last symbol
  // without running out of input.
  for (int i = 0; i < 4; ++i) {
    emit(static_cast<uint8_t>(low >> 24));
    low <<= 8;
  }
}

// ---- decoder --------------------------------------------------------------

uint8_t RangeDecoder::next() {
  if (inPosition) {
    if (inPosition < inEnd) {
      ++count;
      return *inPosition++;
    }
  } else if (file) {
    int c = std::fgetc(file);
    if (c != EOF) {
      ++count;
      return static_cast<uint8_t>(c);
    }
  }
  // Past the end of the input zeros are supplied, so decoding goes on with defined values.
  error = 2;
  return 0;
}

void RangeDecoder::init(FILE* inputFile, const uint8_t* buffer, int64_t bufferLength) {
  low = 0;
  code = 0;
  range = 0xFFFFFFFFu;
  count = 0;
  error = 0;
  file = inputFile;
  inPosition = buffer;
  inEnd = buffer ? buffer + (bufferLength > 0 ? bufferLength : 0) : nullptr;
  for (int i = 0; i < 4; ++i) code = (code << 8) | next();
}

int RangeDecoder::decode(RangeCoderModel& model) {
  uint32_t r = model.total ? range / model.total : 0;
  if (r == 0) {
    error = 1;
    return -1;
  }
  uint32_t target = (code - low) / r;
  if (target >= model.total) {
    error = 1;
    return -1;
  }
  uint32_t below;
  uint32_t symbol = model.find(target, &below);
  low += below * r;
  range = r * model.frequencies[symbol];
  // Must stay step for step the same as the loop in encode; code shifts along with low, taking in
  // one byte for each byte emitted there.
  for (;;) {
    if (((low + range) ^ low) >= kTop) {
      if (range >= kBottom) break;
      range = (0u - low) & (kBottom - 1);
    }
    code = (code << 8) | next();
    low <<= 8;
    range <<= 8;
  }
  if (model.adaptive) model.update(symbol);
  return static_cast<int>(symbol);
}

// ---- sample planes --------------------------------------------------------

int32_t rangeCompress(const uint8_t* source, int64_t n, uint8_t* destination, int32_t capacity) {
  if (!source || n < 1) return -1;
  uint32_t frequencies[kPlaneSymbols];
  RangeCoderModel model;
  model.init(kPlaneSymbols, frequencies, nullptr, kPlaneIncrement, kPlaneLimit, true);
  RangeEncoder encoder;
  encoder.init(nullptr, destination, capacity);
  // The bytes 10, 12, 11 are coded as 10, 2, 255.
  encoder.encode(model, source[0]);
  for (int64_t i = 1; i < n && encoder.error == 0; ++i)
    encoder.encode(model, static_cast<uint8_t>(source[i] - source[i - 1]));
  encoder.flush();
  // Output that did not fit is a failure, never a shorter success.
  if (encoder.error != 0) return -1;
  return static_cast<int32_t>(encoder.count);
}

void rangeDecompress(const uint8_t* data, int32_t length, uint8_t* output, int64_t outputLength) {
  if (!output || outputLength < 1) return;
  uint32_t frequencies[kPlaneSymbols];
  RangeCoderModel model;
  model.init(kPlaneSymbols, frequencies, nullptr, kPlaneIncrement, kPlaneLimit, true);
  RangeDecoder decoder;
  decoder.init(nullptr, data, data ? length : 0);
  output[0] = static_cast<uint8_t>(decoder.decode(model));
  for (int64_t i = 1; i < outputLength; ++i)
    output[i] = static_cast<uint8_t>(decoder.decode(model) + output[i - 1]);
}
