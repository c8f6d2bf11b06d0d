/*
 * Gives the stored width of each field type and instantiates the entry template for every value
 * type its constraint admits.
 */
#include "engine/tiff/tiff_tag_entry.h"

int tiffFieldTypeSize(uint16_t type) {
  switch (type) {
    case tftByte:
    case tftAscii:
    case tftSByte:
    case tftUndefined:
      return 1;
    case tftShort:
    case tftSShort:
      return 2;
    case tftLong:
    case tftSLong:
    case tftFloat:
      return 4;
    // Two 4-byte integers, numerator and denominator, so 8 bytes in the file although the entry
    // holds a 4-byte float.
    case tftRational:
    case tftSRational:
    case tftDouble:
      return 8;
    default:
      // Check for 0 before using the width: a count multiplied by it would pass for an empty
      // value.
      return 0;
  }
}

// The seventeen instantiations.
template class TiffTagEntryT<unsigned char>;
template class TiffTagEntryT<char>;
template class TiffTagEntryT<unsigned short>;
template class TiffTagEntryT<short>;
template class TiffTagEntryT<unsigned int>;
template class TiffTagEntryT<int>;
template class TiffTagEntryT<float>;
template class TiffTagEntryT<double>;
// The one type without a list form, as a single string holds the characters at any count.
template class TiffTagEntryT<std::string>;
template class TiffTagEntryT<std::vector<unsigned char>>;
template class TiffTagEntryT<std::vector<char>>;
template class TiffTagEntryT<std::vector<unsigned short>>;
template class TiffTagEntryT<std::vector<short>>;
template class TiffTagEntryT<std::vector<unsigned int>>;
template class TiffTagEntryT<std::vector<int>>;
template class TiffTagEntryT<std::vector<float>>;
template class TiffTagEntryT<std::vector<double>>;
