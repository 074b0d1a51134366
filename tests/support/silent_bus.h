#pragma once
// A D-Bus address that accepts connections (the kernel does) but never says a word: a session bus
// or keyring that does not answer.

#include <filesystem>
#include <string>

namespace vantoria::testing {

class SilentBus {
 public:
  explicit SilentBus(const std::filesystem::path& folder);
  ~SilentBus();
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  [[nodiscard]] bool listening() const { return listener_ >= 0; }
  // The value for DBUS_SESSION_BUS_ADDRESS.
  [[nodiscard]] std::string address() const { return "unix:path=" + path_.string(); }

 private:
  std::filesystem::path path_;
  int listener_ = -1;
};

}  // namespace vantoria::testing
