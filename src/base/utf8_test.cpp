/*
 * Table tests that pair IsValidUtf8 with RepairUtf8, and check that ClipWithMarker counts bytes
 * and repairs a cut.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace corvane::base {
namespace {

TEST(Utf8, ValidityAndRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  };
  const std::string r = "\xEF\xBF\xBD";
  // Replacement counts follow maximal subparts. C0 AF gives two because neither byte can lead. ED
  // A0 80 gives three because A0 does not fit after ED. A cut ED 95 gives one.
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"\xED\x95\x9C\xEA\xB8\x80", true, "\xED\x95\x9C\xEA\xB8\x80"},           // 한글
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},                           // emoji
      {"a\xFF" "b", false, "a" + r + "b"},                                       // stray byte
      {"\xC0\xAF", false, r + r},                                                // overlong
      {"\xED\xA0\x80", false, r + r + r},                                        // surrogate
      {"\xED\x95", false, r},                                                    // cut character
      {"\xF4\x90\x80\x80", false, r + r + r + r},                                // past U+10FFFF
      {"x\xE2\x82", false, "x" + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << c.in;
    EXPECT_EQ(RepairUtf8(c.in), c.repaired) << c.in;
  }
}

TEST(Utf8, ClipCountsBytesAndRepairsTheCut) {
  // Three Korean syllables are nine bytes; a cut at 4 splits the second one.
  std::string korean = "\xED\x95\x9C\xEA\xB8\x80\xEB\xA7\x90";
  EXPECT_EQ(ClipWithMarker(korean, 9), korean);
  EXPECT_EQ(ClipWithMarker(korean, 6), "\xED\x95\x9C\xEA\xB8\x80" + std::string(kClipMarker));
  EXPECT_EQ(ClipWithMarker(korean, 4), "\xED\x95\x9C\xEF\xBF\xBD" + std::string(kClipMarker));
  // This holds only when the source file and the narrow string literals are both UTF-8, so it also
  // checks the build's encoding settings.
  EXPECT_EQ(std::string(kClipMarker), "\n[미리보기 일부]");
}

}  // namespace
}  // namespace corvane::base
