/*
 * Checks how a Drive link, or a bare ID, is reduced to the item ID it names: one table pairs
 * inputs with the ID expected or with none, and one loop runs the parser over it.
 */
#include "drive/link_parsing.h"

#include <gtest/gtest.h>

namespace vantoria {
namespace {

TEST(ParseDriveLinkId, FindsTheIdOrNone) {
  struct Case {
    std::string_view link;
    std::optional<std::string_view> id;
  };
  const std::string_view kBare = "1AbC-dEf_GhIjKlMnOpQrStUvWxYz0123";  // 33 bytes
  // The ID after /d/ runs to the next slash, so "ABC?x=1/2" keeps "?x=1", while the one after
  // /folders/ stops at "?". A folder ID wins over a later id= parameter, but a dot segment after
  // /d/ is passed over and id=REAL is taken.
  const Case cases[] = {
      {kBare, kBare},
      {"  1AbC-dEf_GhIjKlMnOpQrStUvWxYz0123 \n", kBare},
      {"1234567890123456789", std::nullopt},             // 19 bytes, no marker
      {"12345 789#12345=789x", "12345 789#12345=789x"},  // 20 bytes, anything goes
      {"https://drive.google.com/drive/folders/ABC?usp=sharing", "ABC"},
      {"https://drive.google.com/file/d/ABC/view?usp=sharing", "ABC"},
      {"https://drive.google.com/open?id=ABC&usp=drive_link", "ABC"},
      {"https://drive.google.com/uc?id=ABC#x", "ABC"},
      {"https://drive.google.com/file/d/ABC?x=1/2", "ABC?x=1"},
      {"https://drive.google.com/drive/folders//ABC", std::nullopt},
      {"https://drive.google.com/drive/folders/F1?id=X2", "F1"},
      {"https://x/open?id=Q", "Q"},
      {"https://x/d/", std::nullopt},
      {"", std::nullopt},
      {" \t\u3000\n", std::nullopt},
      // "." and ".." are no item IDs: they would change the path of the request.
      {"https://drive.google.com/drive/folders/../x", std::nullopt},
      {"https://drive.google.com/file/d/./view", std::nullopt},
      {"https://drive.google.com/file/d/../view?id=REAL", "REAL"},
      {"https://x/open?id=..", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto id = parse_drive_link_id(c.link);
    // *c.id may be read only when the row holds an ID.
    if (c.id)
      EXPECT_EQ(id, std::optional<std::string>(*c.id)) << "link: " << c.link;
    else
      EXPECT_EQ(id, std::nullopt) << "link: " << c.link;
  }
}

}  // namespace
}  // namespace vantoria
