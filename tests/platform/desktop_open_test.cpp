#include "platform/desktop_open.h"

#include <gtest/gtest.h>

namespace vantoria {
namespace {

TEST(DesktopOpen, OnlyAbsoluteLocalPathsBecomeFileAddresses) {
  struct Case {
    std::string path;
    std::string address;  // empty: refused
  };
  // The ç is encoded byte by byte, C3 A7 to %C3%A7, and # and ? are encoded because bare they
  // would start a fragment or a query. The last row gives its length, 9, so that the NUL stays
  // inside the string instead of ending it at /tmp/a.
  const Case cases[] = {
      {"/tmp/a b/\xC3\xA7%.txt", "file:///tmp/a%20b/%C3%A7%25.txt"},
      {"/", "file:///"},
      {"/home/ann/Downloads/report#1?.pdf", "file:///home/ann/Downloads/report%231%3F.pdf"},
      {"smb://server/share/file", ""},
      {"mailto:someone@example.com?attach=/home/ann/.ssh/id_rsa", ""},
      {"file:///etc/hostname", ""},
      {"https://example.com/", ""},
      {"no-such-scheme:x", ""},
      {"relative/file.txt", ""},
      {"~/file.txt", ""},
      {"", ""},
      {std::string("/tmp/a\0/b", 9), ""},
  };
  for (const auto& c : cases) {
    const auto address = local_item_address(c.path);
    if (c.address.empty()) {
      ASSERT_FALSE(address) << c.path << " became " << *address;
      // Refused before the desktop is asked: the same text, whatever handlers exist.
      EXPECT_EQ(open_local_item(c.path).error(), address.error()) << c.path;
    } else {
      EXPECT_EQ(address.value_or(address.error()), c.address) << c.path;
    }
  }
  EXPECT_EQ(local_item_address("smb://server/share").error(),
            "Only an absolute local path can be opened, not \"smb://server/share\"");
}

}  // namespace
}  // namespace vantoria
