#include "engine/imagefiles/exif_info.h"

#include <cstring>

void ExifInfo::clear() { std::memset(this, 0, sizeof(*this)); }
