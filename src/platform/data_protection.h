#pragma once
// Per-user protection of the sign-in secrets in the state file.
//
// A random 256-bit key is kept in the Secret Service (libsecret) when one answers, else in a key
// file readable only by the user in the state folder. Secrets are sealed with AES-256-GCM and
// written as kProtectedMarker followed by base64(nonce | ciphertext | tag). A value without the
// marker is a plain value from an older file and is taken as it stands.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantoria {

enum class KeyBackend {
  automatic,      // the Secret Service when it answers, else the key file
  key_file_only,  // never ask the Secret Service
};

class SecretProtector {
 public:
  static constexpr std::string_view kProtectedMarker = "vantoria-protected:v1:";
  static constexpr std::string_view kKeyFileName = "secret.key";

  explicit SecretProtector(std::filesystem::path key_folder,
                           KeyBackend backend = KeyBackend::automatic);
  ~SecretProtector();
  SecretProtector(const SecretProtector&) = delete;
  SecretProtector& operator=(const SecretProtector&) = delete;

  // Call before protecting the values of one save: finds the key (creating and storing it on first
  // use) and makes sure a key-file key is sound on disk: the file is written again when it was
  // removed (the state folder deleted while the program runs) or damaged, and a key that was open
  // to other users is replaced by a new one. Never seal with a key that a later start could not
  // find.
  [[nodiscard]] std::expected<void, std::string> prepare_to_seal();
  // The protected form of a secret, for the file. Creates and stores the key on first use.
  [[nodiscard]] std::expected<std::string, std::string> protect(std::string_view plain);
  // The plain text of a value read from the file: a protected value is opened, a plain one is
  // returned unchanged; a protected value that cannot be opened (another user's file, a damaged
  // key file) is an error. Makes no key; a key file open to others is closed to the user and
  // still opens what it sealed.
  [[nodiscard]] std::expected<std::string, std::string> reveal(std::string_view stored);

  [[nodiscard]] static bool is_protected(std::string_view stored) {
    return stored.starts_with(kProtectedMarker);
  }

  // Which store holds the key, once one was used: "secret-service" or "key-file"; for tests.
  [[nodiscard]] std::optional<std::string> key_store_in_use() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantoria
