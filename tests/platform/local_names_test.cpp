#include "platform/local_names.h"

#include <gtest/gtest.h>

#include <string>

namespace vantoria {
namespace {

TEST(SanitizeFileName, MakesEveryNameSafe) {
  struct Case {
    std::string_view name;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a:b?.txt", "a_b_.txt"},
      {"a/b\\c", "a_b_c"},
      {"<>\"|*", "_____"},
      {"tab\there", "tab_here"},
      {"line\nbreak", "line_break"},
      {"\x7f\xc2\x85\xc2\x9f", "___"},          // DEL and C1 controls
      {"report\u202Efdp.sh", "report_fdp.sh"},  // a right-to-left override
      {"\u202A\u202B\u202C\u202D x \u2066\u2067\u2068\u2069", "____ x ____"},
      {"\u200Fpdf\u200F.sh", "_pdf_.sh"},            // right-to-left marks
      {"a\u200Eb\u061Cc", "a_b_c"},                  // left-to-right and Arabic letter marks
      {"\u2029\u2065\u206A", "\u2029\u2065\u206A"},  // neighbours of both ranges stay
      {"\u200D\u2010\u061B\u061D", "\u200D\u2010\u061B\u061D"},  // and of the marks
      {"  both sides  ", "both sides"},
      {"report...", "report"},
      {"end. .", "end"},
      {"", "Untitled"},
      {"   ", "Untitled"},
      {"...", "Untitled"},
      {".", "Untitled"},
      {"con", "_con"},
      {"CON.txt", "_CON.txt"},
      {"Aux.tar.gz", "_Aux.tar.gz"},
      {"nul.", "_nul"},
      {"com1", "_com1"},
      {"Lpt9.log", "_Lpt9.log"},
      {"CONIN$", "_CONIN$"},
      {"conout$.txt", "_conout$.txt"},
      {"con .txt", "_con .txt"},
      {"CON\u3000.txt", "_CON\u3000.txt"},
      {"COM\u00B2", "_COM\u00B2"},
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"LPT", "LPT"},
      {"CONSOLE", "CONSOLE"},
      {".con", ".con"},
      {"aux_file", "aux_file"},
      {"COM\uFF11", "COM\uFF11"},                    // full-width digit one
      {"\uFF43\uFF4F\uFF4E", "\uFF43\uFF4F\uFF4E"},  // full-width c o n
      {"Привет мир", "Привет мир"},
      {".gitignore", ".gitignore"},
      {" leading", "leading"},
      {"\tleading", "_leading"},
      {"keeps\u00A0inner\u3000space", "keeps\u00A0inner\u3000space"},
      {"bad\xff"
       "byte",
       "bad\uFFFDbyte"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitize_file_name(c.name), c.expected) << "name: " << c.name;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// A name too long for the file system is shortened, and what the cut leaves obeys every rule
// again: cut before the blanks that followed it, a reserved name came out bare.
TEST(LocalFileName, ShortenedNamesObeyEveryRule) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::string blanks(300, ' ');
  const Case cases[] = {
      {"CON" + blanks + "x", "_CON"},
      {"nul" + blanks + "x.txt", "_nul.txt"},
      {"Aux" + repeated("\u3000", 100) + "x", "_Aux" + repeated("\u3000", 83)},
      {"COM1" + repeated("\u00A0", 150) + "x", "_COM1" + repeated("\u00A0", 125)},
      {"con" + blanks + ".txt", "_con.txt"},
      {"report" + std::string(300, '.') + "pdf", "report.pdf"},
      {std::string(300, 'a') + ".txt", std::string(251, 'a') + ".txt"},
      {"a:b" + std::string(300, 'c'), "a_b" + std::string(252, 'c')},
      {"CON" + blanks, "_CON"},
      {"con", "_con"},
      {"short.txt", "short.txt"},
  };
  for (const auto& c : cases) {
    const std::string local = local_file_name(c.name);
    EXPECT_EQ(local, c.expected) << "name: " << c.name;
    EXPECT_LE(local.size(), kMaxNameBytes) << "name: " << c.name;
    EXPECT_EQ(sanitize_file_name(local), local) << "name: " << c.name;
  }

  // A package's path: only the components that are too long change.
  EXPECT_EQ(fit_path_components("a/CON" + blanks + "x/./b.txt"), "a/_CON/./b.txt");
  EXPECT_EQ(fit_path_components("a//" + std::string(300, 'b') + ".txt"),
            "a//" + std::string(251, 'b') + ".txt");
}

}  // namespace
}  // namespace vantoria
