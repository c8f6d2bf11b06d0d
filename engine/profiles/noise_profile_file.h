#pragma once
// Device noise profile files (extension dnp) and the project profile area:
// one byte format, written by NoiseProfile::write and read by
// NoiseProfile::read, with the entry points saveToFile / loadFromFile for
// files and writeToBuffer / readFromBuffer for the 60,000-byte area of the
// effect's sequence data. All numbers are little-endian.
//
// Header, 12 bytes:
//   offset  size  field
//        0     3  version tag of the writer ("805")
//        3     1  NUL
//        4     2  marker 0xA38C
//        6     1  flags: bit 0 sample planes follow, bit 1 an EXIF block
//                 follows, bit 2 the ready bit is valid (always written),
//                 bit 3 the profile is ready
//        7     1  key byte of the scrambled blocks (never 0 when written)
//        8     4  zero
//
// Body, without gaps (S: scrambled with the key byte, each block starting
// afresh from it; everything else plain):
//    1  deviceName with its NUL (at most 50 bytes before it)
//    2  deviceDescription with its NUL (at most 500 bytes before it)
//    3  colorSpace, 1 byte (0, 1 or 2)
//    4  S  the six noise models, 8020 bytes each, one block each
//    5  S  the three auxiliary blocks, 204 bytes each
//    6  S  sizeClass, int32
//    7  S  clipping R, G, B, one block of 1 byte each
//    8  S  the three auxiliary words, one block of 4 bytes each
//    9  S  levels of channel 0, 1, 2: nine 32-byte records each
//   10  S  the byte 1
//   11     flag bit 0 only: sampleWidth, sampleHeight (int32, at most 512),
//          then per plane its length (int32, at most 262,144) and its bytes
//   12     flag bit 1 only: the EXIF length (uint32, at most 786,432), then
//          its bytes (S)
//   13     sourceSignature, fieldLayout, frameWidth, frameHeight, gammaMode,
//          areaWidth, areaHeight (7 x 4 bytes)
//   14     reservedTail, 52 bytes
//
// Older files are read by their version index (FileVersionTable):
//   0, 1 (any marker)    too old: 4 after the header
//   2 (any marker) .. 4  too old: 4 after the texts and the colour space
//   5, 6                 S 864 skipped, S 4279 skipped, 28-byte level records,
//                        no tail fields
//   7                    S 2400 skipped, S 4279 skipped, 28-byte level
//                        records, sourceSignature only
//   8                    S 4279 skipped, 28-byte level records,
//                        sourceSignature only
//   9 ..                 the current body
// Files before index 9 carry no usable noise models: they read back not
// ready and need a rebuild from their sample planes (result 6 without them).
// Texts of files before "805" are in the local 8-bit encoding.
//
// Result codes: 0 done; 1 cannot open or create; 2 read or format error, a
// count or size out of bounds, or a write error; 3 not a profile file (for
// the project area: the buffer is too small); 4 too old; 5 newer version;
// 6 old profile without sample planes, copied in not ready.
#include <cstdint>

#include "engine/profiles/noise_profile.h"

inline constexpr int kProfileHeaderBytes = 12;
inline constexpr uint16_t kProfileFileMarker = 0xA38C;

inline constexpr uint8_t kProfileFlagSamples = 1u << 0;
inline constexpr uint8_t kProfileFlagExif = 1u << 1;
inline constexpr uint8_t kProfileFlagReadyValid = 1u << 2;
inline constexpr uint8_t kProfileFlagReady = 1u << 3;

// Key byte of the project area and of files whose random key came out as 0.
inline constexpr uint8_t kProfileFixedKey = 0x6B;

// Block sizes of the body.
inline constexpr int kProfileModelBytes = 8020;
inline constexpr int kProfileAuxiliaryBlockBytes = 204;
inline constexpr int kProfileLevelRecordBytes = 32;
inline constexpr int kProfileOldLevelRecordBytes = 28;
inline constexpr int kProfileLevelChannelBytes = 9 * kProfileLevelRecordBytes;        // 288
inline constexpr int kProfileOldLevelChannelBytes = 9 * kProfileOldLevelRecordBytes;  // 252
inline constexpr int kProfileFrameFieldBytes = 7 * 4;

// Blocks of the older layouts, skipped unread.
inline constexpr int kProfileSkipBlock20q = 864;
inline constexpr int kProfileSkipBlock301 = 2400;
inline constexpr int kProfileSkipBlockBefore800 = 4279;

// Limits the reader enforces.
inline constexpr int32_t kProfileMaxSampleSide = 512;
inline constexpr int32_t kProfileMaxPlaneBytes = 262144;
inline constexpr uint32_t kProfileMaxExifBytes = static_cast<uint32_t>(kProfileExifCapacity);  // 786,432
inline constexpr int kProfileMaxNameBytes = kDeviceNameBytes - 1;                // 50
inline constexpr int kProfileMaxDescriptionBytes = kDeviceDescriptionBytes - 1;  // 500
// Largest offset component of a block-matching pass the reader accepts.
inline constexpr int kProfileMaxPassOffset = 24;

// The profile area of the effect's sequence data.
inline constexpr int64_t kProjectProfileAreaBytes = 60000;

// Bytes of a file without sample planes and EXIF block, less its two texts.
inline constexpr int64_t kProfileFixedBodyBytes =
    kProfileHeaderBytes + 1 + 6 * kProfileModelBytes + 3 * kProfileAuxiliaryBlockBytes + 4 + 3 + 3 * 4 +
    3 * kProfileLevelChannelBytes + 1 + kProfileFrameFieldBytes + kProfileReservedTailBytes;
static_assert(kProfileFixedBodyBytes == 49709);

// Version indices at which the layout changes.
inline constexpr int kProfileFirstBodyVersion = 5;       // "20q": oldest readable
inline constexpr int kProfileFirstSignatureVersion = 7;  // "301": sourceSignature stored
inline constexpr int kProfileFirstModelVersion = 9;      // "800": models, tail fields, 32-byte levels
inline constexpr int kProfileFirstCleanVersion = 11;     // "802": no -1.0 not-set values
inline constexpr int kProfileFirstUtf8Version = 12;      // "805": UTF-8 texts
