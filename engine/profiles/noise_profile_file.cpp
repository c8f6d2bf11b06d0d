/*
 * Converts a noise profile to and from its file format, on disk or in a memory buffer. The stream
 * is a header, two texts, the colour space, a scrambled body, optional sample and EXIF sections,
 * and frame facts. write and readBody must go through these in the same order, with the version
 * index and the header flags telling the reader which parts exist. read parses into a scratch
 * profile and copies it over once the body has been accepted, so a damaged file does not leave a
 * half-filled profile. read does not compute a signature; loadFromFile and readFromBuffer do that
 * afterwards.
 */
#include "engine/profiles/noise_profile_file.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "engine/profiles/file_version_table.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/mem_file.h"
#include "engine/runtime/text_conversion.h"

// Records are stored as they lie in memory.
static_assert(std::endian::native == std::endian::little);
// Adding a field to one of these structs would silently change the file layout; these checks stop
// the build instead.
static_assert(sizeof(NoiseParameters) == kProfileModelBytes);
static_assert(sizeof(AFT_NoiseParams) == kProfileAuxiliaryBlockBytes);
static_assert(sizeof(NoiseLevelRecord) == kProfileLevelRecordBytes);
static_assert(sizeof(OldNoiseLevelRecord) == kProfileOldLevelRecordBytes);
static_assert(sizeof(NoiseProfile::levels[0]) == kProfileLevelChannelBytes);
static_assert(sizeof(NoiseProfile::reservedTail) == kProfileReservedTailBytes);
// write stores the seven fields from sourceSignature to areaHeight in one go, so they must be
// contiguous: 24 + 4 = 28 bytes.
static_assert(offsetof(NoiseProfile, areaHeight) - offsetof(NoiseProfile, sourceSignature) + 4 ==
              kProfileFrameFieldBytes);

namespace {

constexpr int64_t kProfileFileInitialCapacity = 262144;
constexpr uint32_t kSamplePlaneReadCode = 0x4E50F11Eu;

// Highest version index whose 28-byte level records and skipped blocks are read.
constexpr int kLastOldLayoutVersion = kProfileFirstModelVersion - 1;
// Tags up to "10h" were written with any marker.
constexpr int kLastUnmarkedVersion = 2;
// Tags up to "@ ;" are refused right after the header.
constexpr int kLastHeaderOnlyVersion = 1;

// Low byte first, matching how read puts the marker together.
void storeLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void writeText(MemFile* file, const char* text, size_t maxBytes) {
  // The bound keeps the scan inside the field even if it holds no NUL. One is written regardless,
  // so an empty text takes one byte.
  const size_t n = strnlen(text, maxBytes);
  const char nul = 0;
  file->write(text, static_cast<int64_t>(n));
  file->write(&nul, 1);
}

bool skipScrambled(MemFile* file, int64_t n) {
  // Compares with the bytes left, so a truncated file fails here and the position does not move
  // past the end.
  if (file->size() - file->position < n) return false;
  file->position += n;
  return true;
}

// Every offset component of the block-matching passes a file may carry is
// used to address samples around a block: one beyond the search range would
// read outside the planes.
bool passOffsetsInRange(const NoiseParameters& model) {
  // The limit itself is allowed on both sides; the first component beyond it rejects the model.
  for (const auto& level : model.sadFilterParams.passOffsets)
    for (const auto& pass : level)
      for (int64_t pair = 0; pair < kSADUsedPairCount; ++pair)
        for (int8_t component : pass[pair])
          if (component < -kProfileMaxPassOffset || component > kProfileMaxPassOffset) return false;
  return true;
}

// A non-finite value can only come from a damaged file; it counts as not
// set. Exact -1.0 values stay: only older writers meant "not set" by them.
void clearNonFiniteValues(NoiseParameters& model) {
  for (float& value : model.values)
    if (!std::isfinite(value)) value = NoiseParameters::kNotSet;
  // Weights and scores have a not-set marker of their own, separate from the one for values.
  auto clearWeight = [](float& weight) {
    if (!std::isfinite(weight)) weight = kSADNotSet;
  };
  for (auto& level : model.sadFilterParams.passWeight)
    for (float& weight : level) clearWeight(weight);
  for (auto& round : model.sadFilterParams.scoreLow)
    for (float& score : round) clearWeight(score);
  for (auto& round : model.sadFilterParams.scoreHigh)
    for (float& score : round) clearWeight(score);
}

// The fine-tune levels scale the profile's noise estimate in every filter:
// a level or band factor that is no finite number, or below zero, can only
// come from a damaged file and would filter frames to black or amplify their
// noise.
bool levelsSound(const NoiseProfile& p) {
  for (const auto& channel : p.levels)
    for (const NoiseLevelRecord& r : channel) {
      // The finiteness test is needed besides the sign test, because NaN < 0 is false. Zero is
      // accepted.
      if (!std::isfinite(r.value) || r.value < 0.0f) return false;
      for (float f : r.bandFactors)
        if (!std::isfinite(f) || f < 0.0f) return false;
    }
  return true;
}

// Reads the three packed sample planes; on success the scratch profile owns them.
bool readSamplePlanes(MemFile* file, NoiseProfile& scratch) {
  int32_t width = 0, height = 0;
  if (!file->read(&width, 4) || !file->read(&height, 4)) return false;
  // The unsigned cast catches negative sizes as well: -1 becomes 4294967295 and exceeds the limit.
  if (static_cast<uint32_t>(width) > static_cast<uint32_t>(kProfileMaxSampleSide) ||
      static_cast<uint32_t>(height) > static_cast<uint32_t>(kProfileMaxSampleSide))
    return false;

  // Frees its plane on an early return, so a failure in the third plane does not leak the first
  // two.
  struct PlaneBuffer {
    uint8_t* data = nullptr;
    ~PlaneBuffer() {
      if (data) freeMemory(data);
    }
  } planes[3];
  int32_t lengths[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (!file->read(&lengths[i], 4)) return false;
    if (lengths[i] < 0 || lengths[i] > kProfileMaxPlaneBytes) return false;
    if (file->size() - file->position < lengths[i]) return false;  // before allocating
    // A zero length leaves the plane null; unpackSampleImage then reports that there is no sample.
    if (lengths[i] > 0) {
      planes[i].data = static_cast<uint8_t*>(Malloc(lengths[i], kSamplePlaneReadCode));
      if (!file->read(planes[i].data, lengths[i])) return false;
    }
  }
  // The scratch profile is filled in after the three planes have been read, so samplesPresent
  // stays 0 on failure.
  scratch.sampleWidth = width;
  scratch.sampleHeight = height;
  for (int i = 0; i < 3; ++i) {
    scratch.sampleLengths[i] = lengths[i];
    scratch.samplePlanes[i] = planes[i].data;
    // Hands over ownership. Otherwise the destructor would free a plane the scratch profile still
    // points to.
    planes[i].data = nullptr;
  }
  scratch.samplesPresent = 1;
  return true;
}

bool readExifBlock(MemFile* file, NoiseProfile& scratch, uint8_t key) {
  // The length is stored plain; the content that follows is scrambled with the key.
  uint32_t length = 0;
  if (!file->read(&length, 4)) return false;
  if (length > kProfileMaxExifBytes) return false;
  if (file->size() - file->position < static_cast<int64_t>(length)) return false;  // before allocating
  scratch.exifBlock.allocate(length);
  if (length > 0 && !file->readScrambled(scratch.exifBlock.data, length, key)) return false;
  return true;
}

// The body after the header and the version checks. 0, or the failure's code.
int readBody(MemFile* file, NoiseProfile& scratch, int k, uint8_t flags, uint8_t key) {
  // The content of these version-specific blocks is not used, but they must be stepped over
  // exactly for the fields behind them to line up.
  if (k == kProfileFirstBodyVersion || k == kProfileFirstBodyVersion + 1) {
    if (!skipScrambled(file, kProfileSkipBlock20q)) return 2;
  } else if (k == kProfileFirstSignatureVersion) {
    if (!skipScrambled(file, kProfileSkipBlock301)) return 2;
  }
  // Comes on top of a block already skipped above.
  if (k <= kLastOldLayoutVersion && !skipScrambled(file, kProfileSkipBlockBefore800)) return 2;

  // Older files carry no models. The scratch models then stay as reset left them, and read marks
  // the profile as not ready.
  if (k >= kProfileFirstModelVersion) {
    for (NoiseParameters& model : scratch.models) {
      if (!file->readScrambled(&model, kProfileModelBytes, key)) return 2;
      if (!passOffsetsInRange(model)) return 2;
    }
    for (AFT_NoiseParams& block : scratch.auxiliaryBlocks)
      if (!file->readScrambled(&block, kProfileAuxiliaryBlockBytes, key)) return 2;
    if (!file->readScrambled(&scratch.sizeClass, 4, key)) return 2;
    for (uint8_t& clip : scratch.clipping)
      if (!file->readScrambled(&clip, 1, key)) return 2;
    for (float& word : scratch.auxiliaryWords)
      if (!file->readScrambled(&word, 4, key)) return 2;
  }

  if (k <= kLastOldLayoutVersion) {
    for (auto& channel : scratch.levels) {
      OldNoiseLevelRecord old[kProfileLevelCount];
      if (!file->readScrambled(old, kProfileOldLevelChannelBytes, key)) return 2;
      // Converts record by record, so the code after this point deals with one layout.
      for (int i = 0; i < kProfileLevelCount; ++i) channel[i] = NoiseLevelRecord::fromOldRecord(old[i]);
    }
  } else {
    for (auto& channel : scratch.levels)
      if (!file->readScrambled(channel, kProfileLevelChannelBytes, key)) return 2;
  }

  // Placed after both branches so that converted old records are checked too.
  if (!levelsSound(scratch)) return 2;

  // The value is ignored; reading it keeps the position in step with write, which stores a 1 here.
  uint8_t one = 0;
  if (!file->readScrambled(&one, 1, key)) return 2;

  // The flags come from the header, and a section is absent when its bit is clear.
  if ((flags & kProfileFlagSamples) && !readSamplePlanes(file, scratch)) return 2;
  if ((flags & kProfileFlagExif) && !readExifBlock(file, scratch, key)) return 2;

  // Read apart from the other frame fields because it has its own first version, although write
  // stores them together.
  if (k >= kProfileFirstSignatureVersion && !file->read(&scratch.sourceSignature, 4)) return 2;
  if (k >= kProfileFirstModelVersion) {
    for (int32_t* field : {&scratch.fieldLayout, &scratch.frameWidth, &scratch.frameHeight, &scratch.gammaMode,
                           &scratch.areaWidth, &scratch.areaHeight})
      if (!file->read(field, 4)) return 2;
    if (!file->read(scratch.reservedTail, kProfileReservedTailBytes)) return 2;
  }
  return 0;
}

}  // namespace

int NoiseProfile::write(MemFile* file, bool withSamples, bool randomKey) const {
  if (!file) return 2;
  // A scratch copy, so the written profile is never touched.
  auto copy = std::make_unique<NoiseProfile>();
  copy->copyFrom(*this);
  const NoiseProfile& p = *copy;

  uint8_t key = kProfileFixedKey;
  if (randomKey) {
    const uint8_t r = static_cast<uint8_t>(std::rand() & 0xFF);
    // A draw of 0 keeps the fixed key. The key travels in the header, so the reader needs no other
    // source for it.
    if (r != 0) key = r;
  }
  const bool samples = withSamples && p.samplesPresent == 1;
  const bool exif = p.exifBlock.data != nullptr && p.exifBlock.length > 0;
  // Tells the reader that the ready bit carries meaning; files without this bit are treated as
  // ready.
  uint8_t flags = kProfileFlagReadyValid;
  if (samples) flags |= kProfileFlagSamples;
  if (exif) flags |= kProfileFlagExif;
  if (p.ready == 1) flags |= kProfileFlagReady;

  // The zero fill matters: the tag takes bytes 0 to 2, and byte 3 stays 0. The marker, flags and
  // key follow in bytes 4 to 7.
  uint8_t header[kProfileHeaderBytes] = {};
  std::memcpy(header, FileVersionTable[kCurrentFileVersion].tag, 3);
  storeLE16(header + 4, kProfileFileMarker);
  header[6] = flags;
  header[7] = key;
  file->write(header, sizeof header);

  writeText(file, p.deviceName, kProfileMaxNameBytes);
  writeText(file, p.deviceDescription, kProfileMaxDescriptionBytes);
  // Stored as one byte; read refuses values above 2.
  const uint8_t colorSpaceByte = static_cast<uint8_t>(p.colorSpace);
  file->write(&colorSpaceByte, 1);
  for (const NoiseParameters& model : p.models) file->writeScrambled(&model, kProfileModelBytes, key);
  for (const AFT_NoiseParams& block : p.auxiliaryBlocks)
    file->writeScrambled(&block, kProfileAuxiliaryBlockBytes, key);
  file->writeScrambled(&p.sizeClass, 4, key);
  for (const uint8_t& clip : p.clipping) file->writeScrambled(&clip, 1, key);
  for (const float& word : p.auxiliaryWords) file->writeScrambled(&word, 4, key);
  for (const auto& channel : p.levels) file->writeScrambled(channel, kProfileLevelChannelBytes, key);
  const uint8_t one = 1;
  file->writeScrambled(&one, 1, key);

  if (samples) {
    file->write(&p.sampleWidth, 4);
    file->write(&p.sampleHeight, 4);
    for (int i = 0; i < 3; ++i) {
      // A missing plane is written as length 0, because the reader expects three lengths whenever
      // the sample flag is set.
      const int32_t length = p.samplePlanes[i] != nullptr && p.sampleLengths[i] > 0 ? p.sampleLengths[i] : 0;
      file->write(&length, 4);
      file->write(p.samplePlanes[i], length);
    }
  }
  if (exif) {
    const uint32_t length = static_cast<uint32_t>(p.exifBlock.length);
    file->write(&length, 4);
    file->writeScrambled(p.exifBlock.data, length, key);
  }
  file->write(&p.sourceSignature, kProfileFrameFieldBytes);
  file->write(p.reservedTail, kProfileReservedTailBytes);
  return 0;
}

int NoiseProfile::saveToFile(const char* path, bool withSamples) const {
  MemFile file(kProfileFileInitialCapacity, &standardAllocator);
  // The result can be ignored: write returns non-zero only for a null file. The random key means
  // two saves of the same profile can differ in their bytes.
  write(&file, withSamples, true);
  // Written beside the path and renamed over it: a failed save keeps the old file.
  return file.saveToFile(path);
}

int NoiseProfile::read(MemFile* file, bool* rebuildNeeded) {
  // Set before the first return, so the caller gets a defined value on failure too.
  if (rebuildNeeded) *rebuildNeeded = false;
  if (!file) return 2;
  uint8_t header[kProfileHeaderBytes];
  if (!file->read(header, sizeof header)) return 2;

  const int k = findFileVersion(reinterpret_cast<const char*>(header));
  const uint16_t marker = static_cast<uint16_t>(header[4] | (header[5] << 8));
  // With the marker, an unknown tag means a newer version. Without it, only the oldest versions
  // are accepted, and the rest is not a profile file.
  if (marker == kProfileFileMarker) {
    if (k == -1) return 5;
  } else if (k == -1 || k > kLastUnmarkedVersion) {
    return 3;
  }
  // k cannot be -1 here, since both branches above return for it.
  if (k <= kLastHeaderOnlyVersion) return 4;

  auto scratch = std::make_unique<NoiseProfile>();
  if (!file->readString(scratch->deviceName, kDeviceNameBytes)) return 2;
  if (!file->readString(scratch->deviceDescription, kDeviceDescriptionBytes)) return 2;
  uint8_t colorSpaceByte = 0;
  // The value later selects one of three rows in luminanceChannelFlags.
  if (!file->read(&colorSpaceByte, 1) || colorSpaceByte > 2) return 2;
  scratch->colorSpace = colorSpaceByte;
  // Comes after the texts, so an old file that is cut short in them reports 2, not 4.
  if (k < kProfileFirstBodyVersion) return 4;

  const uint8_t flags = header[6];
  const uint8_t key = header[7];
  if (int code = readBody(file, *scratch, k, flags, key); code != 0) return code;

  // Files from before kProfileFirstCleanVersion get the full sanitize; later ones lose just their
  // non-finite values.
  for (NoiseParameters& model : scratch->models) {
    if (k < kProfileFirstCleanVersion)
      model.sanitize();
    else
      clearNonFiniteValues(model);
  }
  if (k < kProfileFirstUtf8Version) {
    localeToUtf8(scratch->deviceName, kDeviceNameBytes);
    localeToUtf8(scratch->deviceDescription, kDeviceDescriptionBytes);
    // Discards what readBody may have stored in these fields. overallQuality then falls back on
    // sizeClass, unless a sample supplies the size below.
    scratch->areaWidth = 0;
    scratch->areaHeight = 0;
    std::memset(scratch->reservedTail, 0, sizeof scratch->reservedTail);
  }
  // Must follow the zeroing above. The sample's real size takes precedence over the stored area.
  if (scratch->samplesPresent == 1) {
    scratch->areaWidth = scratch->sampleWidth;
    scratch->areaHeight = scratch->sampleHeight;
  }

  // Replaces the old content, including the undo copy, and takes over the scratch signature, which
  // is 0.
  copyFrom(*scratch);
  if (k < kProfileFirstModelVersion) {
    ready = 0;
    // By now the content has been replaced, so result 6 still leaves the texts and levels from the
    // file in the profile. With a sample, the caller is told to rebuild the models from it.
    if (samplesPresent != 1) return 6;
    if (rebuildNeeded) *rebuildNeeded = true;
    return 0;
  }
  // Both bits set gives 1, the valid bit alone gives 0, and neither gives 1.
  ready = (flags & kProfileFlagReadyValid) ? ((flags & kProfileFlagReady) ? 1 : 0) : 1;
  return 0;
}

int NoiseProfile::loadFromFile(const char* path, bool* rebuildNeeded) {
  if (rebuildNeeded) *rebuildNeeded = false;
  // Only regular files: opening a pipe or a device could block for good.
  struct stat st {};
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  MemFile file(&standardAllocator);
  if (!file.loadFromFile(path)) return 1;
  const int result = read(&file, rebuildNeeded);
  // Runs for every result of read, because result 6 has changed the content as well.
  updateSignature();
  return result;
}

int NoiseProfile::writeToBuffer(void* buffer, int64_t capacity, int64_t* size, bool withSamples) const {
  MemFile file(kProfileFileInitialCapacity, &standardAllocator);
  write(&file, withSamples, false);
  // Set before the capacity test, so a call with a null buffer returns 3 and still tells the
  // caller how much room is needed.
  if (size) *size = file.size();
  if (!buffer || file.size() > capacity) return 3;
  std::memcpy(buffer, file.data, static_cast<size_t>(file.size()));
  return 0;
}

int NoiseProfile::readFromBuffer(const void* buffer, int64_t length, bool* rebuildNeeded) {
  MemFile file(&standardAllocator);
  // An empty or null buffer leaves the file empty, and read then fails on the header with 2.
  if (buffer && length > 0) file.write(buffer, length);
  // Writing has moved the position to the end; read expects to start at the header.
  file.seek(0, false);
  const int result = read(&file, rebuildNeeded);
  updateSignature();
  return result;
}
