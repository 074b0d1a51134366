#pragma once
// Whether OpenGL on this machine can only be Mesa's software rasterizer. Asking GL itself would
// load a driver, which costs more than the answer saves at start-up; the device nodes and the
// environment tell it without that.

#include <filesystem>

namespace vantoria {

using EnvironmentLookup = const char* (*)(const char* name);

// The process's own environment.
[[nodiscard]] const char* process_environment(const char* name);

// True when `device_folder` holds no GPU a GL driver could use (no DRM render node, no NVIDIA
// device), or when the environment forces software rendering (LIBGL_ALWAYS_SOFTWARE, or a
// GALLIUM_DRIVER that is one of Mesa's software rasterizers).
[[nodiscard]] bool gl_is_software_only(const std::filesystem::path& device_folder = "/dev",
                                       EnvironmentLookup lookup = process_environment);

}  // namespace vantoria
