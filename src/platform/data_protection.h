#pragma once
// Per-user protection of the sign-in secrets in the state file.
//
// A random 256-bit key is kept in the Secret Service (libsecret) when one answers, else in a key
// file readable only by the user in the state folder. A key-file key that was open to others is
// replaced in two steps: the new key is written beside it (kNewKeyFileName) before anything is
// sealed with it, and takes the old one's place only once the state file sealed with it is in
// place (finish_key_change); values open with either key until then. A key file is written as a
// private copy put in place; copies that a kill left behind are removed at the first look into
// the key folder. Secrets are sealed with AES-256-GCM and written as kProtectedMarker followed by
// base64(nonce | ciphertext | tag). A value without the marker is a plain value from an older
// file and is taken as it stands.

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
  static constexpr std::string_view kNewKeyFileName = "secret.key.new";

  explicit SecretProtector(std::filesystem::path key_folder,
                           KeyBackend backend = KeyBackend::automatic);
  ~SecretProtector();
  SecretProtector(const SecretProtector&) = delete;
  SecretProtector& operator=(const SecretProtector&) = delete;

  // Call before protecting the values of one save: finds the key (creating and storing it on first
  // use) and makes sure a key-file key is sound on disk: the file is written again when it was
  // removed (the state folder deleted while the program runs) or damaged, and a key that was open
  // to other users gets a new one beside it, which seals from now on. Never seal with a key that
  // a later start could not find. A key folder that is a link or another user's is refused.
  [[nodiscard]] std::expected<void, std::string> prepare_to_seal();
  // Call once the document sealed after prepare_to_seal is in place on disk: a new key takes the
  // old key's place. Nothing to do when no key is being changed.
  [[nodiscard]] std::expected<void, std::string> finish_key_change();
  // Whether the key file's key has to be changed (it was found open to others, or a change was
  // cut short), so that one save should run soon.
  [[nodiscard]] bool key_change_due() const;
  // The protected form of a secret, for the file. Creates and stores the key on first use.
  [[nodiscard]] std::expected<std::string, std::string> protect(std::string_view plain);
  // The plain text of a value read from the file: a protected value is opened, a plain one is
  // returned unchanged; a protected value that cannot be opened (another user's file, a damaged
  // key file) is an error. Makes no key; a key file open to others still opens what it sealed,
  // and so does the new key of a change of key.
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
