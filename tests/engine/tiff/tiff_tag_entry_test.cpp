/*
 * Checks how tag entries are printed and copied, and how many bytes a value of each field type
 * takes. Entries of different value types are handled through their common base class, so printing
 * and cloning go through the virtual interface. Text is compared whole, as
 * {tag,type,count,(value)} with arrays in square brackets. The clone checks use the same text to
 * show that a copy keeps its own state.
 */
#include "engine/tiff/tiff_tag_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A new stream for each call, so numbers appear in the default decimal format whatever was printed
// before.
std::string printed(const TiffTagEntry& entry) {
  std::ostringstream out;
  entry.print(out);
  return out.str();
}

using UShorts = std::vector<unsigned short>;

// Byte-sized values must come out as numbers, not characters: 'A' prints as 65. An empty array
// still shows its brackets, while an empty string leaves the parentheses bare.
TEST(TiffTagEntryPrint, TextForms) {
  struct Case {
    // Held through the base class because each row has another value type.
    std::unique_ptr<TiffTagEntry> entry;
    const char* text;
  };
  Case cases[] = {
      {std::make_unique<TiffTagEntryT<unsigned short>>(259, tftShort, 1, 1), "{259,3,1,(1)}"},
      {std::make_unique<TiffTagEntryT<unsigned short>>(258, tftShort, 1, 8), "{258,3,1,(8)}"},
      {std::make_unique<TiffTagEntryT<UShorts>>(258, tftShort, 3, UShorts{8, 8, 8}), "{258,3,3,([8,8,8])}"},
      {std::make_unique<TiffTagEntryT<std::vector<float>>>(282, tftRational, 2, std::vector<float>{72, 72}),
       "{282,5,2,([72,72])}"},
      {std::make_unique<TiffTagEntryT<std::vector<int>>>(700, tftSLong, 0, std::vector<int>{}), "{700,9,0,([])}"},
      {std::make_unique<TiffTagEntryT<std::string>>(270, tftAscii, 1, std::string()), "{270,2,1,()}"},
      {std::make_unique<TiffTagEntryT<std::string>>(305, tftAscii, 6, std::string("a b,c")), "{305,2,6,(a b,c)}"},
      {std::make_unique<TiffTagEntryT<unsigned char>>(700, tftByte, 1, 200), "{700,1,1,(200)}"},
      {std::make_unique<TiffTagEntryT<char>>(700, tftSByte, 1, static_cast<char>(0xFF)), "{700,6,1,(-1)}"},
      {std::make_unique<TiffTagEntryT<std::vector<char>>>(37500, tftUndefined, 2, std::vector<char>{'A', -2}),
       "{37500,7,2,([65,-2])}"},
      {std::make_unique<TiffTagEntryT<unsigned int>>(278, tftLong, 1, 4294967295u), "{278,4,1,(4294967295)}"},
      {std::make_unique<TiffTagEntryT<unsigned int>>(278, tftLong, -1, 5u), "{278,4,-1,(5)}"},
      {std::make_unique<TiffTagEntryT<short>>(700, tftSShort, 1, -300), "{700,8,1,(-300)}"},
      {std::make_unique<TiffTagEntryT<double>>(700, tftDouble, 1, 0.25), "{700,12,1,(0.25)}"},
      {std::make_unique<TiffTagEntryT<float>>(283, tftFloat, 1, 1.5f), "{283,11,1,(1.5)}"},
      // The count field and the array's own length are printed as they are.
      {std::make_unique<TiffTagEntryT<UShorts>>(258, tftShort, 5, UShorts{8, 8}), "{258,3,5,([8,8])}"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(*c.entry), c.text);
}

// Tag, type, count and value all follow the stream's base: 274 is 112 in hex, a count of 12 is c
// and 255 is ff, without a prefix.
TEST(TiffTagEntryPrint, FollowsTheStreamsNumberFormat) {
  TiffTagEntryT<unsigned short> orientation(274, tftShort, 1, 1);
  std::ostringstream out;
  out << std::hex;
  orientation.print(out);
  EXPECT_EQ(out.str(), "{112,3,1,(1)}");
  TiffTagEntryT<unsigned int> big(278, tftLong, 12, 255);
  std::ostringstream hex;
  hex << std::hex;
  big.print(hex) << "|";  // print returns the stream
  EXPECT_EQ(hex.str(), "{116,4,c,(ff)}|");
}

TEST(TiffTagEntryClone, IsEqualAndIndependent) {
  auto source = std::make_unique<TiffTagEntryT<UShorts>>(258, tftShort, 3, UShorts{8, 8, 8});
  // The clone belongs to the caller, hence the unique_ptr.
  std::unique_ptr<TiffTagEntry> copy(source->clone());
  auto* typed = dynamic_cast<TiffTagEntryT<UShorts>*>(copy.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->tag(), 258);
  EXPECT_EQ(typed->type(), tftShort);
  EXPECT_EQ(typed->count(), 3);
  typed->value()[1] = 16;
  EXPECT_EQ(source->value(), (UShorts{8, 8, 8}));
  // With the source destroyed, printing the copy shows that it does not depend on the source's
  // storage.
  source.reset();
  EXPECT_EQ(printed(*copy), "{258,3,3,([8,16,8])}");

  TiffTagEntryT<std::string> text(270, tftAscii, 4, "abc");
  std::unique_ptr<TiffTagEntry> textCopy(text.clone());
  // The opposite direction: changing the source afterwards must not reach the copy.
  text.setValue("xyz");
  text.count() = 9;
  EXPECT_EQ(printed(*textCopy), "{270,2,4,(abc)}");

  // Without count and value, both start at zero.
  TiffTagEntryT<unsigned int> shortForm(330, tftLong);
  EXPECT_EQ(shortForm.count(), 0);
  EXPECT_EQ(shortForm.value(), 0u);
}

TEST(TiffFieldTypes, Sizes) {
  // Indexed by field type. Types 5 and 10 take 8 bytes, two 32-bit numbers; 0, 13 and 14 are
  // expected to give 0.
  const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0, 0};
  for (int type = 0; type < 15; ++type) EXPECT_EQ(tiffFieldTypeSize(static_cast<uint16_t>(type)), sizes[type]) << type;
}

}  // namespace
