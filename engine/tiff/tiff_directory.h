#pragma once
// One image file directory (IFD) of a classic TIFF structure: its entries by
// tag, the sub-directories its pointer entries lead to (SubIFDs, EXIF, GPS,
// interoperability), the structure's I/O object and the directory's place.
//
// On disk: a 2-byte entry count N, N 12-byte entries (tag, field type, count,
// value or value offset) and the 4-byte offset of the next main-chain
// directory, all in the header's byte order. Values of at most 4 bytes sit
// left-justified in the value field; RATIONAL, SRATIONAL and DOUBLE values
// always lie at an offset.
//
// Written (on close of a writable structure) at the end of the data, its
// sub-directories first, entries in ascending tag order, values that do not
// fit in their entry right after the directory, nothing padded; main-chain
// directories are linked in the order written.
#include "engine/tiff/tiff_tag_entry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class TiffIO;
class TiffImage;
class TiffImageFile;

// One 12-byte directory entry as stored, its fields in host byte order.
struct TiffRawEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;  // the values when they fit in 4 bytes, else their offset
};

class TiffDirectory {
 public:
  using EntryMap = std::map<int32_t, std::unique_ptr<TiffTagEntry>>;
  using DirectoryList = std::vector<std::unique_ptr<TiffDirectory>>;
  using SubDirectoryMap = std::map<int32_t, DirectoryList>;

  // Reading limits for untrusted structures.
  static constexpr int kMaxEntries = 256;             // entries per directory
  static constexpr uint32_t kMaxPointerOffsets = 64;  // sub-directories per pointer entry
  static constexpr int kMaxDepth = 8;                 // sub-directory levels below a chain directory

  // A new directory (offset 0), and one to be read from offset.
  TiffDirectory(TiffIO* io, int32_t parentTag, int16_t index);
  TiffDirectory(TiffIO* io, int32_t parentTag, uint64_t offset, int16_t index);
  ~TiffDirectory();
  TiffDirectory(const TiffDirectory&) = delete;
  TiffDirectory& operator=(const TiffDirectory&) = delete;

  // Fills subDirectoryTags and defaultEntries once per process (thread-safe).
  static void initTables();
  static bool isSubDirectoryTag(int32_t tag);
  // StripOffsets, StripByteCounts, TileOffsets, TileByteCounts.
  static bool isStripDataTag(int32_t tag);
  // The tags whose SHORT values are stored as LONG: 256, 257, 273, 278, 279, 322, 323, 325.
  static bool isLongGeometryTag(int32_t tag);

  // Reading. read fills this directory and, depth first, the ones below it;
  // the owner keeps the offsets visited in this tree and the read budget.
  // An entry that cannot be made is skipped; a sub-directory that fails is
  // dropped with its pointer entry. Errors of the entry table and of the
  // strip split leave the operation with the entries read so far.
  void read(TiffImageFile* owner);
  // Reads the entry table at offset (3002 on a bad table) and sets nextOffset.
  int readEntries(uint64_t offset, std::vector<TiffRawEntry>& entries);
  // The typed entry of a raw entry, or null for an unknown field type and for
  // ASCII with count 0. Values that cannot be read whole raise 3002.
  std::unique_ptr<TiffTagEntry> makeEntry(const TiffRawEntry& raw);

  // Entries. addEntry stores a clone (replacing an entry of the same tag);
  // a pointer entry brings one empty sub-directory per offset.
  void addEntry(const TiffTagEntry& entry);
  TiffTagEntry* findEntry(int32_t tag) const;
  // The own entry, else the shared default; defaults must not be changed.
  const TiffTagEntry* findEntryOrDefault(int32_t tag) const;
  bool hasTag(int32_t tag) const { return findEntry(tag) != nullptr; }
  // Deletes the entry and the sub-directories under its tag; false when absent.
  bool removeEntry(int32_t tag);
  void clear();

  // Sub-directories.
  bool subDirectoriesOf(int32_t tag, std::vector<TiffDirectory*>& list) const;
  TiffDirectory* subDirectory(int32_t tag, uint32_t index) const;
  void makeSubDirectories(const TiffTagEntry& pointer);
  void addSubDirectory(std::unique_ptr<TiffDirectory> directory);
  // Copies every entry but the strip data tags, and the sub-directory trees.
  void copyFrom(const TiffDirectory& source);

  EntryMap& entries() { return entries_; }
  const EntryMap& entries() const { return entries_; }
  SubDirectoryMap& subDirectories() { return subDirectories_; }
  const SubDirectoryMap& subDirectories() const { return subDirectories_; }
  int32_t entryCount() const { return static_cast<int32_t>(entries_.size()); }
  uint64_t offset() const { return offset_; }
  uint64_t nextOffset() const { return nextOffset_; }
  int32_t parentTag() const { return parentTag_; }
  int16_t index() const { return index_; }
  uint64_t makerNoteOffset() const { return makerNoteOffset_; }
  TiffIO* io() const { return io_; }
  bool isTiled() const;

  // Typed getters: 3003 "Tag %d not found." when the tag is absent or held
  // in another form. Defaults are consulted where noted.
  const uint32_t& imageWidth() const;
  const uint32_t& imageLength() const;
  std::vector<uint16_t> bitsPerSample() const;
  uint16_t compression() const;                 // default 1
  const uint16_t& photometricInterpretation() const;
  uint16_t fillOrder() const;                   // default 1
  uint16_t samplesPerPixel() const;             // default 1
  uint32_t rowsPerStrip() const;                // default 4294967295
  const float& xResolution() const;
  const float& yResolution() const;
  uint16_t planarConfiguration() const;         // default 1
  const uint16_t& resolutionUnit() const;
  const uint32_t& tileWidth() const;
  const uint32_t& tileLength() const;
  uint32_t imageDepth() const;                  // default 1
  uint32_t tileDepth() const;                   // default 1
  std::vector<uint32_t> stripOffsets() const;
  std::vector<uint32_t> stripByteCounts() const;
  std::vector<uint32_t> tileOffsets() const;
  std::vector<uint32_t> tileByteCounts() const;

  // Strip and tile geometry, each for one image kind (code 1 for the other).
  // Computed in 64 bits; a result beyond 32 bits or a zero divisor raises code 1.
  uint32_t numberOfTiles() const;
  uint32_t numberOfStrips() const;
  uint32_t scanlineSize() const;
  uint32_t tileRowSize() const;
  uint32_t vStripSize(uint32_t rows) const;
  uint32_t vTileSize(uint32_t rows) const;

  // Describes one uncompressed strip (or tile) anew as strips of at most 8192 bytes.
  void splitSingleStrip();

  // The image of this directory, made and prepared on the first call (a tile
  // image when the structure is tiled). Errors of its construction pass on;
  // when its preparation fails (an unsupported compression, for example)
  // the answer is null and the next call tries again. Null without an I/O object.
  TiffImage* getImage();
  TiffImage* image() const { return image_.get(); }

  // Writing. write puts the sub-directories first (ascending pointer tag,
  // list order, depth first), then this directory with writeIfd, which
  // patches the pointer entries with their sub-directories' offsets and, for
  // a main-chain directory, links it at the I/O object's link position. An
  // empty directory is not written and gets offset 0. Failing writes raise
  // 4003 (4004 for a seek); more entries or positions than the format can
  // hold raise 3002.
  void write();
  void writeIfd();
  void writeEntry(const TiffTagEntry& entry);
  // A double as an unsigned 32-bit fraction within the relative tolerance
  // (the writer uses 3e-10). 0 gives 0/1; values above 4e10, non-zero values
  // below 3e-10, negative and non-finite values, a negative tolerance and a
  // search that does not settle raise 3002 "Cannot convert floating point
  // number to rational: %e"; values from 4294967295 on give 4294967295/1.
  static void floatToRational(double value, double tolerance, uint32_t& numerator, uint32_t& denominator);

 private:
  void readTree(TiffImageFile* owner, int depth);
  bool acceptsPointer(const TiffTagEntry& pointer, const TiffImageFile* owner, int depth) const;

  template <class E>
  std::vector<E> readValuesAt(uint64_t offset, int32_t count);
  std::vector<uint8_t> readByteValues(const TiffRawEntry& raw);
  std::vector<uint16_t> readShortValues(const TiffRawEntry& raw);
  std::vector<uint32_t> readLongValues(const TiffRawEntry& raw);
  std::vector<float> readRationalValues(const TiffRawEntry& raw);
  std::vector<float> readFloatValues(const TiffRawEntry& raw);
  std::vector<double> readDoubleValues(const TiffRawEntry& raw);
  static float rationalToFloat(uint32_t numerator, uint32_t denominator, uint16_t type);

  std::vector<uint32_t> uint32Values(int32_t tag) const;

  // Value writers: place record.count values in the record's value field or
  // at dataWritePos (storing that offset in the field).
  void writeBytes(TiffRawEntry& record, const uint8_t* values);
  void writeShorts(TiffRawEntry& record, uint16_t* values);
  void writeLongs(TiffRawEntry& record, uint32_t* values);
  void writeFloats(TiffRawEntry& record, float* values);
  void writeRationals(TiffRawEntry& record, uint32_t* pairs);
  void writeDoubles(TiffRawEntry& record, double* values);
  void writeOutOfLine(TiffRawEntry& record, const void* values, uint64_t bytes);

  TiffIO* io_;  // not owned
  uint64_t offset_ = 0;
  uint64_t nextOffset_ = 0;
  int32_t parentTag_;
  int16_t index_;
  EntryMap entries_;
  SubDirectoryMap subDirectories_;
  uint64_t makerNoteOffset_ = 0;
  std::unique_ptr<TiffImage> image_;
  uint64_t entryWritePos_ = 0;  // where the next 12-byte entry goes while writing
  uint64_t dataWritePos_ = 0;   // where the next out-of-line value goes
};
