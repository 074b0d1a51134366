/*
 * Decides from the environment and the device nodes whether GL has to render in software. The
 * environment is asked first and can only turn the answer to true; without such a setting, the
 * lack of a GPU node decides. Folder and lookup are parameters, so a caller can put others in
 * place of the real ones.
 */
#include "platform/software_gl.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace vantoria {

namespace {

// Mesa reads its boolean variables this way.
bool is_true(const char* value) {
  if (value == nullptr)
    return false;
  const std::string_view text(value);
  return text == "1" || text == "true" || text == "y" || text == "yes";
}

bool is_software_driver(const char* value) {
  if (value == nullptr)
    return false;
  static constexpr std::array<std::string_view, 4> kSoftware{"llvmpipe", "softpipe", "swr",
                                                             "swrast"};
  return std::ranges::find(kSoftware, std::string_view(value)) != kSoftware.end();
}

// The error_code overloads report a missing or unreadable folder without throwing. Such a folder
// counts as holding no device, so gl_is_software_only then answers true.
bool has_gpu_device(const std::filesystem::path& device_folder) {
  std::error_code error;
  // The proprietary NVIDIA driver may run without a DRM node.
  if (std::filesystem::exists(device_folder / "nvidia0", error))
    return true;
  std::filesystem::directory_iterator entry(device_folder / "dri", error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    // An entry such as "renderD128" counts, while "card0" alone does not.
    if (entry->path().filename().string().starts_with("renderD"))
      return true;
  }
  return false;
}

}  // namespace

const char* process_environment(const char* name) {
  return std::getenv(name);
}

bool gl_is_software_only(const std::filesystem::path& device_folder, EnvironmentLookup lookup) {
  if (is_true(lookup("LIBGL_ALWAYS_SOFTWARE")) || is_software_driver(lookup("GALLIUM_DRIVER")))
    return true;
  return !has_gpu_device(device_folder);
}

}  // namespace vantoria
