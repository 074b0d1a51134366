#pragma once
// A private D-Bus session bus with a gnome-keyring Secret Service on it, for tests of code that
// keeps secrets in the keyring. Everything lives under one folder (its own HOME and XDG folders),
// so the user's real keyring is never touched. The bus has no service activation: nothing starts by
// itself.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vantoria::test {

class SessionKeyring {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // unlocked: the daemon creates and unlocks a login keyring as the default collection. Without
  // it there is no default collection and no prompter, so nothing can be stored.
  [[nodiscard]] static std::expected<std::unique_ptr<SessionKeyring>, std::string> start(
      const std::filesystem::path& folder, bool unlocked = true);

  explicit SessionKeyring(Passkey) {}  // through start()
  ~SessionKeyring();                   // stops the keyring daemon, then the bus
  SessionKeyring(const SessionKeyring&) = delete;
  SessionKeyring& operator=(const SessionKeyring&) = delete;

  // The value for DBUS_SESSION_BUS_ADDRESS.
  [[nodiscard]] const std::string& bus_address() const { return bus_address_; }

 private:
  std::string bus_address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace vantoria::test
