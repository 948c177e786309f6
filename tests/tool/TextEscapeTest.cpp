// Control characters in strings from devices, as the tool's text output writes them.
#include <gtest/gtest.h>

#include <string>

#include "TextEscape.h"

namespace ostrel::tool {
namespace {

TEST(TextEscape, ControlCharactersBecomeVisibleEscapesAndTheRestStays) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"ZTC ZD220-203dpi ZPL", "ZTC ZD220-203dpi ZPL"},
      {std::string(3, '\0'), "\\x00\\x00\\x00"},
      {"line\nforged: yes\r", "line\\x0aforged: yes\\x0d"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {"tab\there", "tab\\x09here"},
      {"\xc2\x85next\xc2\x9b", "\\u0085next\\u009b"},  // C1 controls
      {"Z\xc3\xa9"
       "bra \xc2\xa0\xe2\x82\xac",
       "Z\xc3\xa9"
       "bra \xc2\xa0\xe2\x82\xac"},  // é, no-break space, €
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(escapeControlCharacters(c.text), c.shown);
  }
}

}  // namespace
}  // namespace ostrel::tool
