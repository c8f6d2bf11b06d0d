/*
 * Keeps the entries of one directory together with the sub-directories they point to, and builds
 * its image on demand. Adding a pointer entry creates empty sub-directories under the same tag,
 * and removing or replacing it destroys them, so the two maps stay in step. Tile tags set a flag
 * on the I/O object, which later decides between a tile and a strip image. Entries that affect
 * that choice must therefore be added before getImage, whose result is kept until clear.
 */
#include "engine/tiff/tiff_directory.h"

#include "engine/tiff/tiff_image.h"
#include "engine/tiff/tiff_io.h"
#include "engine/tiff/tiff_strip_image.h"
#include "engine/tiff/tiff_tag_tables.h"
#include "engine/tiff/tiff_tile_image.h"

#include <algorithm>

TiffDirectory::TiffDirectory(TiffIO* io, int32_t parentTag, int16_t index)
    : TiffDirectory(io, parentTag, 0, index) {}

TiffDirectory::TiffDirectory(TiffIO* io, int32_t parentTag, uint64_t offset, int16_t index)
    : io_(io), offset_(offset), parentTag_(parentTag), index_(index) {
  initTables();
}

TiffDirectory::~TiffDirectory() { clear(); }

bool TiffDirectory::isSubDirectoryTag(int32_t tag) {
  initTables();
  return std::find(subDirectoryTags.begin(), subDirectoryTags.end(), tag) != subDirectoryTags.end();
}

bool TiffDirectory::isStripDataTag(int32_t tag) { return tag == 273 || tag == 279 || tag == 324 || tag == 325; }

bool TiffDirectory::isLongGeometryTag(int32_t tag) {
  switch (tag) {
    case 256:
    case 257:
    case 273:
    case 278:
    case 279:
    case 322:
    case 323:
    case 325:
      return true;
    default:
      return false;
  }
}

bool TiffDirectory::isTiled() const { return io_ && (io_->flags() & TiffIO::Tiled) != 0; }

void TiffDirectory::addEntry(const TiffTagEntry& entry) {
  // Cloned before the removal, because the argument may be the very entry stored under this tag
  // and would be destroyed by it.
  std::unique_ptr<TiffTagEntry> copy(entry.clone());
  const int32_t tag = copy->tag();
  removeEntry(tag);
  // Moving the unique_ptr leaves the entry where it is on the heap, so this reference stays valid.
  const TiffTagEntry& stored = *copy;
  entries_[tag] = std::move(copy);
  // The flag lives on the shared I/O object, so it makes isTiled true for every directory using
  // that object.
  if ((tag == 322 || tag == 323) && io_) io_->flags() |= TiffIO::Tiled;
  // removeEntry has already dropped the old sub-directories of an existing entry, so the new list
  // starts at index 0.
  if (isSubDirectoryTag(tag)) makeSubDirectories(stored);
}

TiffTagEntry* TiffDirectory::findEntry(int32_t tag) const {
  const auto it = entries_.find(tag);
  return it == entries_.end() ? nullptr : it->second.get();
}

const TiffTagEntry* TiffDirectory::findEntryOrDefault(int32_t tag) const {
  if (const TiffTagEntry* own = findEntry(tag)) return own;
  const auto it = defaultEntries.find(tag);
  return it == defaultEntries.end() ? nullptr : it->second.get();
}

bool TiffDirectory::removeEntry(int32_t tag) {
  const auto it = entries_.find(tag);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  subDirectories_.erase(tag);
  return true;
}

void TiffDirectory::clear() {
  // The image was built on this directory, so it goes before the entries do.
  image_.reset();
  entries_.clear();
  subDirectories_.clear();
}

bool TiffDirectory::subDirectoriesOf(int32_t tag, std::vector<TiffDirectory*>& list) const {
  list.clear();
  const auto it = subDirectories_.find(tag);
  if (it == subDirectories_.end()) return false;
  // The pointers are borrowed: removing or replacing the entry under this tag leaves them
  // dangling.
  for (const auto& directory : it->second) list.push_back(directory.get());
  return !list.empty();
}

TiffDirectory* TiffDirectory::subDirectory(int32_t tag, uint32_t index) const {
  const auto it = subDirectories_.find(tag);
  if (it == subDirectories_.end() || index >= it->second.size()) return nullptr;
  return it->second[index].get();
}

// Pointer entries hold unsigned 32-bit offsets; entries of other forms bring
// no sub-directories.
void TiffDirectory::makeSubDirectories(const TiffTagEntry& pointer) {
  const int32_t tag = pointer.tag();
  if (const auto* one = dynamic_cast<const TiffTagEntryT<unsigned int>*>(&pointer)) {
    addSubDirectory(std::make_unique<TiffDirectory>(io_, tag, static_cast<uint64_t>(one->value()), int16_t{0}));
  } else if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<unsigned int>>*>(&pointer)) {
    const std::vector<unsigned int>& offsets = list->value();
    for (size_t i = 0; i < offsets.size(); ++i) {
      addSubDirectory(
          std::make_unique<TiffDirectory>(io_, tag, static_cast<uint64_t>(offsets[i]), static_cast<int16_t>(i)));
    }
  }
}

void TiffDirectory::addSubDirectory(std::unique_ptr<TiffDirectory> directory) {
  if (!directory) return;
  // The key comes from the directory itself, so its parentTag must be the tag of the pointer entry
  // for removeEntry to find it.
  const int32_t tag = directory->parentTag();
  subDirectories_[tag].push_back(std::move(directory));
}

void TiffDirectory::copyFrom(const TiffDirectory& source) {
  if (&source == this) return;
  for (const auto& [tag, entry] : source.entries_) {
    // Strip and tile locations describe the source's own data and would be wrong here. For a
    // pointer entry, addEntry also creates the empty sub-directories that the second loop fills.
    if (!isStripDataTag(tag)) addEntry(*entry);
  }
  for (const auto& [tag, sourceList] : source.subDirectories_) {
    const auto target = subDirectories_.find(tag);
    if (target == subDirectories_.end()) continue;
    // Pairs the lists by position; with 3 sub-directories in the source and 2 here, the first 2
    // are filled.
    const size_t n = std::min(sourceList.size(), target->second.size());
    for (size_t i = 0; i < n; ++i) target->second[i]->copyFrom(*sourceList[i]);
  }
}

TiffImage* TiffDirectory::getImage() {
  if (image_) return image_.get();
  if (!io_) return nullptr;
  std::unique_ptr<TiffImage> made;
  if (isTiled()) {
    made = std::make_unique<TiffTileImage>(this, io_);
  } else {
    made = std::make_unique<TiffStripImage>(this, io_);
  }
  try {
    // Until this succeeds the image is held only by the local pointer, so image() still answers
    // null during preparation and a failed image is destroyed on return.
    made->prepare();
  } catch (...) {
    return nullptr;
  }
  image_ = std::move(made);
  return image_.get();
}
