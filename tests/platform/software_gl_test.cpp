/*
 * Checks how gl_is_software_only decides, with a temporary folder in place of /dev and a map in
 * place of the process environment. Each row creates its device nodes as empty files, replaces the
 * map, then passes the folder's path and fake_lookup, which reads that map. The map is shared
 * state, so it has to be filled before the call.
 */
#include "platform/software_gl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace vantoria {
namespace {

using testing::TempFolder;

// The lookup is a plain function pointer, so the table's environment sits in a global.
std::map<std::string, std::string>& fake_environment() {
  static std::map<std::string, std::string> values;
  return values;
}

const char* fake_lookup(const char* name) {
  // An absent name gives a null pointer, as getenv does, and find() adds no entry for it. The
  // returned text belongs to the map and lasts only until that entry changes.
  const auto found = fake_environment().find(name);
  return found == fake_environment().end() ? nullptr : found->second.c_str();
}

TEST(SoftwareGl, DecidedByDeviceNodesAndMesasVariables) {
  struct Case {
    const char* what;
    std::vector<std::string> devices;
    std::map<std::string, std::string> environment;
    bool software;
  };
  // A display node alone still means software; a render node or the NVIDIA nodes mean hardware.
  // The variables are tried with a render node present, so a true there comes from the variable.
  const Case cases[] = {
      {"no /dev/dri at all", {}, {}, true},
      {"a display node only", {"dri/card0"}, {}, true},
      {"a render node", {"dri/card0", "dri/renderD128"}, {}, false},
      {"NVIDIA without DRM", {"nvidia0", "nvidiactl"}, {}, false},
      {"forced software", {"dri/renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true},
      {"forced software, word", {"dri/renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "true"}}, true},
      {"software forcing off", {"dri/renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, false},
      {"llvmpipe chosen", {"dri/renderD128"}, {{"GALLIUM_DRIVER", "llvmpipe"}}, true},
      {"a hardware gallium driver", {"dri/renderD128"}, {{"GALLIUM_DRIVER", "iris"}}, false},
  };
  for (const Case& c : cases) {
    const TempFolder dev;
    for (const std::string& node : c.devices) {
      std::filesystem::create_directories((dev.path() / node).parent_path());
      testing::write_file(dev.path() / node, "");
    }
    // Assigning the whole map also drops the variables of the row before.
    fake_environment() = c.environment;
    EXPECT_EQ(gl_is_software_only(dev.path(), fake_lookup), c.software) << c.what;
  }
  fake_environment().clear();
}

}  // namespace
}  // namespace vantoria
