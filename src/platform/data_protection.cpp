#include "platform/data_protection.h"

#include <dirent.h>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/known_folders.h"

namespace vantoria {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// A live service answers in milliseconds; these only bound a bus or service that never answers.
// Finding or storing the key may show an unlock prompt to the person, hence the longer second
// bound.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kUnlockTimeout = std::chrono::seconds(60);

constexpr const char* kKeyLabel = "Vantoria state key";
constexpr const char* kStoreSecretService = "secret-service";
constexpr const char* kStoreKeyFile = "key-file";

using Bytes = std::vector<unsigned char>;

struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = default;
  Key& operator=(const Key&) = default;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Wipes a buffer that held key material when it goes out of scope.
template <typename Buffer>
struct Wipe {
  Buffer& buffer;
  ~Wipe() { OPENSSL_cleanse(buffer.data(), buffer.size()); }
};

std::string base64_encode(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Standard base64 with padding and without line breaks; anything else is refused.
std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    const bool padding =
        c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alphabet && !padding)
      return std::nullopt;
  }
  Bytes out(text.size() / 4 * 3);
  const int written =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (written < 0)
    return std::nullopt;
  std::size_t size = static_cast<std::size_t>(written);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.ends_with("==")) {
    size -= 2;
  } else if (text.ends_with('=')) {
    size -= 1;
  }
  out.resize(size);
  return out;
}

std::optional<Key> key_from_base64(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes)
    return std::nullopt;
  Wipe wipe{*bytes};
  if (bytes->size() != kKeySize)
    return std::nullopt;
  Key key;
  std::memcpy(key.bytes.data(), bytes->data(), kKeySize);
  return key;
}

std::optional<Key> random_key() {
  Key key;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1)
    return std::nullopt;
  return key;
}

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

std::expected<Bytes, std::string> seal(const Key& key, std::string_view plain) {
  Bytes out(kNonceSize + plain.size() + kTagSize);
  if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) {
    return std::unexpected("no random bytes for a nonce");
  }
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  unsigned char* cipher_text = out.data() + kNonceSize;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), out.data()) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), cipher_text, &length,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher_text + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          cipher_text + plain.size()) != 1) {
    return std::unexpected("the cipher failed");
  }
  return out;
}

// The plain text, or nothing when the tag does not match (another key, or a changed value).
std::optional<std::string> open_sealed(const Key& key, const Bytes& sealed) {
  const std::size_t text_size = sealed.size() - kNonceSize - kTagSize;
  std::string plain(text_size, '\0');
  Bytes tag(sealed.end() - kTagSize, sealed.end());
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), sealed.data()) !=
          1 ||
      EVP_DecryptUpdate(ctx.get(), out, &length, sealed.data() + kNonceSize,
                        static_cast<int>(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + length, &final_length) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string errno_text(int error) {
  return std::strerror(error);
}

// What the key file holds. A key that others could read is still taken to open what it sealed,
// but never to seal anything new.
struct KeyFileRead {
  enum class State { missing, usable, exposed, unusable };
  State state = State::missing;
  std::optional<Key> key;
  std::string problem;  // why it is unusable
};

KeyFileRead read_key_file(const std::filesystem::path& path) {
  const auto unusable = [](std::string problem) {
    return KeyFileRead{KeyFileRead::State::unusable, std::nullopt, std::move(problem)};
  };
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    const int error = errno;
    if (error == ENOENT)
      return {};
    if (error == ELOOP) {
      return unusable(
          fmt::format("the key file {} is not a regular file owned by this user", path.string()));
    }
    return unusable(
        fmt::format("could not read the key file {}: {}", path.string(), errno_text(error)));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return unusable(
        fmt::format("could not read the key file {}: {}", path.string(), errno_text(errno)));
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return unusable(
        fmt::format("the key file {} is not a regular file owned by this user", path.string()));
  }
  Key key;
  std::array<unsigned char, kKeySize + 1> buffer{};
  Wipe wipe{buffer};
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      return unusable(
          fmt::format("could not read the key file {}: {}", path.string(), errno_text(errno)));
    }
    if (got == 0)
      break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled != kKeySize)
    return unusable(fmt::format("the key file {} is damaged", path.string()));
  std::memcpy(key.bytes.data(), buffer.data(), kKeySize);
  // Left open here: its mode is what tells a later start that it still has to be replaced.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return {KeyFileRead::State::exposed, std::move(key), {}};
  return {KeyFileRead::State::usable, std::move(key), {}};
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

void flush_folder(const std::filesystem::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid())
    ::fsync(fd.get());
}

// A private copy of a key before it is put in place is named after its key file: the file's name,
// a dot, a random tag in lower-case hex and ".tmp".
constexpr std::size_t kCopyTagBytes = 8;
constexpr std::string_view kCopySuffix = ".tmp";

bool is_key_copy_name(std::string_view name) {
  for (const std::string_view key_file :
       {SecretProtector::kKeyFileName, SecretProtector::kNewKeyFileName}) {
    if (!name.starts_with(key_file))
      continue;
    const std::string_view rest = name.substr(key_file.size());
    if (rest.size() != 1 + 2 * kCopyTagBytes + kCopySuffix.size() || rest.front() != '.' ||
        !rest.ends_with(kCopySuffix))
      continue;
    const std::string_view tag = rest.substr(1, 2 * kCopyTagBytes);
    if (std::ranges::all_of(
            tag, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      return true;
  }
  return false;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A kill between making a copy and putting it in place leaves the copy, a key, for good. One
// process uses a state folder, so at its first look at the key files any copy there is a
// leftover: removed, where it is a regular file of this user (a link is never followed).
void remove_stray_key_copies(const std::filesystem::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid())
    return;
  const int listing_fd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0)
    return;
  const std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listing_fd));
  if (!listing) {
    ::close(listing_fd);
    return;
  }
  std::vector<std::string> strays;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (is_key_copy_name(entry->d_name))
      strays.emplace_back(entry->d_name);
  }
  for (const std::string& name : strays) {
    struct stat info {};
    if (::fstatat(fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
      (void)::unlinkat(fd.get(), name.c_str(), 0);
  }
}

// Writes `key` to a new private file in the key file's folder and flushes it; answers its path.
std::expected<std::filesystem::path, int> write_private_key_copy(const std::filesystem::path& path,
                                                                 const Key& key) {
  std::array<unsigned char, kCopyTagBytes> tag{};
  if (RAND_bytes(tag.data(), static_cast<int>(tag.size())) != 1)
    return std::unexpected(EIO);
  std::string suffix;
  for (const unsigned char byte : tag)
    suffix += fmt::format("{:02x}", byte);
  const std::filesystem::path temporary = path.string() + "." + suffix + std::string(kCopySuffix);
  const UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid())
    return std::unexpected(errno);
  if (!write_all(fd.get(), key.bytes.data(), key.bytes.size()) || ::fsync(fd.get()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  return temporary;
}

enum class Placement {
  where_none,  // a key file that appeared meanwhile is never replaced
  replacing,   // one that cannot be used; a link there is replaced
  beside,      // the new key of a change of key, beside the old one
};

// Puts `key` in the key file, never seen half written: a private copy linked into place (else,
// where hard links are refused, the file made in place with O_EXCL), or renamed over the old one.
std::expected<void, std::string> place_key_file(const std::filesystem::path& path, const Key& key,
                                                Placement placement) {
  const auto fail = [&](int error) {
    return std::unexpected(fmt::format("could not {} the key file {}: {}",
                                       placement == Placement::replacing ? "replace" : "create",
                                       path.string(), errno_text(error)));
  };
  auto temporary = write_private_key_copy(path, key);
  if (!temporary)
    return fail(temporary.error());
  if (placement != Placement::where_none) {
    if (::rename(temporary->c_str(), path.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary->c_str());
      return fail(error);
    }
  } else {
    const int linked = ::link(temporary->c_str(), path.c_str());
    const int link_error = errno;
    ::unlink(temporary->c_str());
    if (linked != 0 && link_error != EEXIST) {
      // Cut short, this reads as a damaged key file, which is replaced before anything is sealed.
      const UniqueFd fd(
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd.valid() && errno != EEXIST)
        return fail(errno);
      if (fd.valid() &&
          (!write_all(fd.get(), key.bytes.data(), key.bytes.size()) || ::fsync(fd.get()) != 0)) {
        const int error = errno;
        ::unlink(path.c_str());
        return fail(error);
      }
    }
  }
  flush_folder(path.parent_path());
  return {};
}

void close_to_user(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.valid())
    (void)::fchmod(fd.get(), 0600);
}

struct SealingKey {
  Key key;
  // The new key of a change of key, in the new key file until a save sealed with it is in place.
  bool is_new = false;
};

// The key file's key to seal with, the file made sound first: `held` (the key in use, if any) is
// written again when the file is gone or unusable. A key that was open to others is replaced in
// two steps, so that the state file always opens with a key on disk: the new key is put beside it
// here, and takes its place once a save sealed with it is in place. Answers the key that the
// files then hold: another process may have won the race to create it.
std::expected<SealingKey, std::string> sealing_key_file_key(const std::filesystem::path& folder,
                                                            const std::optional<Key>& held,
                                                            bool held_was_exposed) {
  const std::filesystem::path path = folder / SecretProtector::kKeyFileName;
  const std::filesystem::path new_path = folder / SecretProtector::kNewKeyFileName;
  // A change cut short (a failed save, a kill) goes on with the same new key.
  const KeyFileRead next = read_key_file(new_path);
  if (next.state == KeyFileRead::State::usable) {
    close_to_user(path);
    return SealingKey{*next.key, true};
  }
  // This program never leaves one in any other form.
  if (next.state != KeyFileRead::State::missing)
    (void)::unlink(new_path.c_str());

  const KeyFileRead found = read_key_file(path);
  const auto same_as_held = [&] {
    return held && found.key &&
           CRYPTO_memcmp(held->bytes.data(), found.key->bytes.data(), kKeySize) == 0;
  };
  const bool exposed =
      found.state == KeyFileRead::State::exposed ||
      (found.state == KeyFileRead::State::usable && held_was_exposed && same_as_held());
  if (found.state == KeyFileRead::State::usable && !exposed)
    return SealingKey{*found.key};

  const auto fresh = [&]() -> std::optional<Key> {
    if (held && !held_was_exposed && !exposed)
      return held;
    return random_key();
  }();
  if (!fresh)
    return std::unexpected("could not get random bytes for a key");
  if (auto made = create_private_folder(folder); !made)
    return std::unexpected(made.error());
  const std::filesystem::path& placed = exposed ? new_path : path;
  auto stored = place_key_file(placed, *fresh,
                               exposed                                      ? Placement::beside
                               : found.state == KeyFileRead::State::missing ? Placement::where_none
                                                                            : Placement::replacing);
  if (!stored)
    return std::unexpected(stored.error());
  if (exposed)
    close_to_user(path);
  const KeyFileRead now = read_key_file(placed);
  if (now.state != KeyFileRead::State::usable) {
    return std::unexpected(now.problem.empty()
                               ? fmt::format("the key file {} vanished", placed.string())
                               : now.problem);
  }
  return SealingKey{*now.key, exposed};
}

template <typename T, auto Free>
struct FreeWith {
  void operator()(T* p) const { Free(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, FreeWith<void, g_object_unref>>;
using ErrorPtr = std::unique_ptr<GError, FreeWith<GError, g_error_free>>;
using HashTablePtr = std::unique_ptr<GHashTable, FreeWith<GHashTable, g_hash_table_unref>>;
using SecretValuePtr = std::unique_ptr<SecretValue, FreeWith<SecretValue, secret_value_unref>>;

void free_item_list(GList* items) {
  g_list_free_full(items, g_object_unref);
}
using ItemListPtr = std::unique_ptr<GList, FreeWith<GList, free_item_list>>;

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "org.vantoria.StateKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// Cancels a GCancellable when its time is up, so that a blocking libsecret call returns.
class CancelAfter {
 public:
  template <typename Duration>
  explicit CancelAfter(Duration after)
      : cancellable_(g_cancellable_new()), thread_([this, after](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          woken_.wait_for(lock, stop, after, [] { return false; });
          if (!stop.stop_requested())
            g_cancellable_cancel(cancellable_.get());
        }) {}
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;
  [[nodiscard]] GCancellable* get() const { return cancellable_.get(); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable_any woken_;
  std::jthread thread_;  // last: stopped and joined before the members above go
};

// Our own main context while talking to the service, so that no D-Bus callback lands in the
// application's main loop after the objects are gone.
class PrivateMainContext {
 public:
  PrivateMainContext() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~PrivateMainContext() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateMainContext(const PrivateMainContext&) = delete;
  PrivateMainContext& operator=(const PrivateMainContext&) = delete;

 private:
  GMainContext* context_;
};

// Whether there is a session bus to ask, found the way GLib finds it but without D-Bus autolaunch
// (which, with DISPLAY set, would start a bus of its own).
bool has_session_bus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime)
    return false;
  const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
  struct stat info {};
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The first stored key: a key, nothing when none is stored, an error when the service cannot say
// (it failed, or the key is locked).
std::expected<std::optional<Key>, std::string> find_keyring_key(SecretService* service,
                                                                GHashTable* attributes,
                                                                GCancellable* cancellable) {
  GError* raw_error = nullptr;
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  const ItemListPtr items(secret_service_search_sync(service, key_schema(), attributes, flags,
                                                     cancellable, &raw_error));
  const ErrorPtr error(raw_error);
  if (error)
    return std::unexpected(std::string(error->message));
  if (!items)
    return std::optional<Key>{};
  const SecretValuePtr value(secret_item_get_secret(static_cast<SecretItem*>(items->data)));
  // A locked key must not be replaced by a new one: values sealed with it would be lost.
  if (!value)
    return std::unexpected("the stored key is locked");
  const char* text = secret_value_get_text(value.get());
  auto key = text ? key_from_base64(text) : std::nullopt;
  if (!key)
    return std::unexpected("the stored key is damaged");
  return key;
}

// The key kept in the Secret Service, stored there when there is none; nothing when no service
// answers or it fails in any way.
std::optional<Key> keyring_key() {
  if (!has_session_bus())
    return std::nullopt;
  const PrivateMainContext context;

  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<SecretService> service;  // after the bus: let go of first
  {
    const CancelAfter deadline(kConnectTimeout);
    GError* raw_error = nullptr;
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), &raw_error));
    const ErrorPtr error(raw_error);
    if (!bus)
      return std::nullopt;
    // A service of our own rather than libsecret's shared one: once the key is found nothing of
    // ours keeps the bus connection alive.
    raw_error = nullptr;
    service.reset(secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, deadline.get(), &raw_error));
    const ErrorPtr open_error(raw_error);
    if (!service)
      return std::nullopt;
  }

  const CancelAfter deadline(kUnlockTimeout);
  const HashTablePtr attributes(
      secret_attributes_build(key_schema(), "purpose", "state-secrets", nullptr));
  auto found = find_keyring_key(service.get(), attributes.get(), deadline.get());
  if (!found)
    return std::nullopt;
  if (*found)
    return **found;

  const auto key = random_key();
  if (!key)
    return std::nullopt;
  std::string text = base64_encode(key->bytes.data(), key->bytes.size());
  Wipe wipe_text{text};
  const SecretValuePtr value(secret_value_new(text.c_str(), -1, "text/plain"));
  GError* raw_error = nullptr;
  const gboolean stored = secret_service_store_sync(service.get(), key_schema(), attributes.get(),
                                                    SECRET_COLLECTION_DEFAULT, kKeyLabel,
                                                    value.get(), deadline.get(), &raw_error);
  const ErrorPtr error(raw_error);
  if (!stored)
    return std::nullopt;
  // Read back, which proves the key can be found next time.
  auto stored_key = find_keyring_key(service.get(), attributes.get(), deadline.get());
  if (!stored_key || !*stored_key)
    return std::nullopt;
  return **stored_key;
}

}  // namespace

struct SecretProtector::Impl {
  std::filesystem::path folder;
  KeyBackend backend;

  mutable std::mutex mutex;
  std::optional<Key> key;
  std::optional<std::string> store;
  bool keyring_tried = false;
  // The key file's key in `key` was open to other users: it may open values, never seal new ones.
  bool key_exposed = false;
  // The last attempt to make the key file sound failed: nothing is sealed until one succeeds.
  bool sealing_refused = false;
  // `key` is the new key of a change of key: in the new key file until finish_key_change.
  bool key_change_under_way = false;
  // A new key file was found, left by a change of key that was cut short.
  bool new_key_found = false;
  // The keys of both key files, tried when `key` does not open a value; read once.
  bool key_files_read = false;
  std::vector<Key> key_file_keys;
  std::optional<std::string> key_file_problem;
  bool stray_copies_removed = false;

  // Once, at the first look into the key folder, which has passed foreign_folder_problem.
  void remove_stray_copies_once() {
    if (stray_copies_removed)
      return;
    stray_copies_removed = true;
    remove_stray_key_copies(folder);
  }

  // Asks the keyring once; an error only when the question could not be asked (the next call
  // asks again).
  std::expected<void, std::string> try_keyring() {
    if (key || keyring_tried || backend != KeyBackend::automatic)
      return {};
    std::optional<Key> found;
    try {
      found = keyring_key();
    } catch (const std::system_error& e) {
      // The deadline's thread could not start.
      return std::unexpected("could not start a thread: " + e.code().message());
    }
    keyring_tried = true;
    if (found) {
      key = std::move(found);
      store = kStoreSecretService;
    }
    return {};
  }

  // A key to seal with. A key-file key is the one on disk: the file is written again when it is
  // gone or damaged, replaced when it was open to others, and a key that another process stored
  // meanwhile is taken over. Never seals with a key that a later start could not find.
  std::expected<void, std::string> ensure_sealing_key() {
    if (auto asked = try_keyring(); !asked)
      return asked;
    if (store == kStoreSecretService)
      return {};
    if (auto refused = foreign_folder_problem(folder)) {
      sealing_refused = true;
      return std::unexpected(*refused);
    }
    remove_stray_copies_once();
    auto on_disk = sealing_key_file_key(folder, key, key_exposed);
    sealing_refused = !on_disk;
    if (!on_disk)
      return std::unexpected(on_disk.error());
    key = std::move(on_disk->key);
    store = kStoreKeyFile;
    key_exposed = false;
    key_change_under_way = on_disk->is_new;
    new_key_found = false;
    return {};
  }

  // Both key files, once; the key file's key becomes the key in use when the keyring has none.
  // A folder that is a link or another user's is not looked into.
  void read_key_files() {
    if (key_files_read)
      return;
    key_files_read = true;
    if (auto refused = foreign_folder_problem(folder)) {
      key_file_problem = std::move(refused);
      return;
    }
    remove_stray_copies_once();
    KeyFileRead current = read_key_file(folder / kKeyFileName);
    KeyFileRead next = read_key_file(folder / kNewKeyFileName);
    if (current.state == KeyFileRead::State::unusable)
      key_file_problem = current.problem;
    if (!key) {
      KeyFileRead& chosen = current.key ? current : next;
      if (chosen.key) {
        key = chosen.key;
        store = kStoreKeyFile;
        key_exposed = chosen.state == KeyFileRead::State::exposed;
        new_key_found = next.state != KeyFileRead::State::missing;
      }
    }
    for (KeyFileRead* read : {&current, &next}) {
      if (read->key)
        key_file_keys.push_back(*read->key);
    }
  }
};

SecretProtector::SecretProtector(std::filesystem::path key_folder, KeyBackend backend)
    : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(key_folder);
  impl_->backend = backend;
}

SecretProtector::~SecretProtector() = default;

std::expected<void, std::string> SecretProtector::prepare_to_seal() {
  const std::lock_guard lock(impl_->mutex);
  if (auto ready = impl_->ensure_sealing_key(); !ready)
    return std::unexpected("Could not protect a secret: " + ready.error());
  return {};
}

std::expected<std::string, std::string> SecretProtector::protect(std::string_view plain) {
  Bytes sealed;
  {
    const std::lock_guard lock(impl_->mutex);
    if (!impl_->key || impl_->key_exposed || impl_->sealing_refused || impl_->new_key_found) {
      if (auto ready = impl_->ensure_sealing_key(); !ready)
        return std::unexpected("Could not protect a secret: " + ready.error());
    }
    auto result = seal(*impl_->key, plain);
    if (!result)
      return std::unexpected("Could not protect a secret: " + result.error());
    sealed = std::move(*result);
  }
  return std::string(kProtectedMarker) + base64_encode(sealed.data(), sealed.size());
}

std::expected<std::string, std::string> SecretProtector::reveal(std::string_view stored) {
  if (!is_protected(stored))
    return std::string(stored);
  const auto sealed = base64_decode(stored.substr(kProtectedMarker.size()));
  if (!sealed || sealed->size() < kNonceSize + kTagSize) {
    return std::unexpected("Could not open a protected value: it is damaged");
  }
  const std::lock_guard lock(impl_->mutex);
  if (auto asked = impl_->try_keyring(); !asked)
    return std::unexpected("Could not open a protected value: " + asked.error());
  if (!impl_->key)
    impl_->read_key_files();
  if (impl_->key) {
    if (auto plain = open_sealed(*impl_->key, *sealed))
      return std::move(*plain);
  }
  // Sealed in a run when the keyring did not answer, or with the other key of a change of key.
  impl_->read_key_files();
  for (const Key& other : impl_->key_file_keys) {
    if (auto plain = open_sealed(other, *sealed))
      return std::move(*plain);
  }
  if (impl_->key_file_problem && !impl_->key)
    return std::unexpected("Could not open a protected value: " + *impl_->key_file_problem);
  return std::unexpected(
      "Could not open a protected value: it was sealed with another key or has been changed");
}

std::expected<void, std::string> SecretProtector::finish_key_change() {
  const std::lock_guard lock(impl_->mutex);
  if (!impl_->key_change_under_way)
    return {};
  const auto path = impl_->folder / kKeyFileName;
  const auto new_path = impl_->folder / kNewKeyFileName;
  if (::rename(new_path.c_str(), path.c_str()) != 0) {
    return std::unexpected(fmt::format("Could not put the new key file {} in place: {}",
                                       new_path.string(), errno_text(errno)));
  }
  flush_folder(impl_->folder);
  impl_->key_change_under_way = false;
  impl_->new_key_found = false;
  return {};
}

bool SecretProtector::key_change_due() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->store == kStoreKeyFile &&
         (impl_->key_exposed || impl_->new_key_found || impl_->key_change_under_way);
}

std::optional<std::string> SecretProtector::key_store_in_use() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->store;
}

}  // namespace vantoria
