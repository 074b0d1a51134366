#include "state/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/data_protection.h"
#include "platform/known_folders.h"
#include "state/records_json.h"

namespace vantoria {

namespace {

// Counts one save from its request to its return, whichever way it returns.
class SaveUnderWay {
 public:
  explicit SaveUnderWay(std::atomic<int>& count) : count_(count) {
    count_.fetch_add(1, std::memory_order_acq_rel);
  }
  ~SaveUnderWay() { count_.fetch_sub(1, std::memory_order_acq_rel); }
  SaveUnderWay(const SaveUnderWay&) = delete;
  SaveUnderWay& operator=(const SaveUnderWay&) = delete;

 private:
  std::atomic<int>& count_;
};

std::string os_error_text(int error) {
  return std::generic_category().message(error);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports the error that close itself can give (delayed write failures).
  [[nodiscard]] int close() { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

 private:
  int fd_;
};

std::expected<void, std::string> write_file_durably(const std::filesystem::path& tmp,
                                                    std::string_view bytes) {
  // Made new every time, so that nothing planted under its name (a link to another file, a second
  // name of one) is ever written through.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(os_error_text(errno));
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0)
    return std::unexpected(os_error_text(errno));
  // The umask may have taken the owner's own bits.
  if (::fchmod(fd.get(), 0600) != 0)
    return std::unexpected(os_error_text(errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(os_error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0)
    return std::unexpected(os_error_text(errno));
  if (const int error = fd.close(); error != 0)
    return std::unexpected(os_error_text(error));
  return {};
}

// After a rename, so that a power cut cannot bring the previous file back. Best effort: the new
// file is in place whatever the flush answers, and some file systems refuse to flush a folder.
void flush_folder(const std::filesystem::path& folder) {
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0)
    (void)::fsync(fd.get());
}

// Seals the secrets of one document. An empty value has nothing to hide and is written plain, so
// that a document without secrets needs no key; a secret that cannot be sealed is never written.
class Sealer {
 public:
  explicit Sealer(SecretProtector& secrets) : secrets_(secrets) {}

  [[nodiscard]] std::optional<std::string> seal(const std::string& plain) {
    if (plain.empty())
      return plain;
    auto sealed = secrets_.protect(plain);
    if (!sealed) {
      if (!problem_)
        problem_ = sealed.error();
      return std::nullopt;
    }
    return std::move(*sealed);
  }
  // False when the value could not be sealed.
  [[nodiscard]] bool seal_in_place(std::optional<std::string>& value) {
    if (!value)
      return true;
    auto sealed = seal(*value);
    if (!sealed)
      return false;
    value = std::move(*sealed);
    return true;
  }
  [[nodiscard]] std::optional<std::string> problem() { return std::move(problem_); }

 private:
  SecretProtector& secrets_;
  std::optional<std::string> problem_;
};

bool has_secret_to_seal(const StateData& data) {
  if (!data.unopened.config && !data.config.client_secret.empty())
    return true;
  if (!data.tokens)
    return false;
  const auto filled = [](const std::optional<std::string>& text) { return text && !text->empty(); };
  return !data.tokens->access_token.empty() || filled(data.tokens->refresh_token) ||
         filled(data.tokens->cookies);
}

}  // namespace

std::optional<std::filesystem::path> get_state_file_path() {
  auto base = local_app_data_folder();
  if (!base)
    return std::nullopt;
  const auto folder = *base / kStateFolderName;
  // A folder that is refused here (a link, another user's) is refused again by every save and
  // never read by the loader.
  (void)create_private_folder(folder);
  return folder / kStateFileName;
}

std::filesystem::path temporary_state_file_path(const std::filesystem::path& path) {
  auto tmp = path;
  tmp += ".tmp";
  return tmp;
}

std::optional<std::string> write_persisted_state(std::string& out, const StateData& data,
                                                 SecretProtector& secrets) {
  Sealer sealer(secrets);
  JsonWriter w(out);
  w.begin_object().key("config");
  if (data.unopened.config) {
    w.raw(*data.unopened.config);
  } else if (auto client_secret = sealer.seal(data.config.client_secret)) {
    serialize_google_auth_config(w, GoogleAuthConfig{data.config.client_id, *client_secret});
  } else {
    w.null();
  }
  // Written as signed out when the tokens cannot be sealed; the user goes with them.
  bool tokens_written = false;
  w.key("tokens");
  if (!data.tokens && data.unopened.tokens) {
    w.raw(*data.unopened.tokens);
    tokens_written = true;
  } else if (data.tokens) {
    GoogleTokens sealed = *data.tokens;
    auto access = sealer.seal(sealed.access_token);
    if (access && sealer.seal_in_place(sealed.refresh_token) &&
        sealer.seal_in_place(sealed.cookies)) {
      sealed.access_token = std::move(*access);
      serialize_google_tokens(w, sealed);
      tokens_written = true;
    } else {
      w.null();
    }
  } else {
    w.null();
    tokens_written = true;
  }
  w.key("user");
  if (data.user && tokens_written) {
    serialize_google_user(w, *data.user);
  } else if (data.unopened.user && tokens_written) {
    w.raw(*data.unopened.user);
  } else {
    w.null();
  }
  w.key("downloads");
  serialize_stored_download_task_list(w, data.downloads);
  write_waiting_moves(w, data.finished);
  w.key("uploads");
  serialize_stored_upload_task_list(w, data.uploads);
  w.field("max_concurrent_downloads", data.max_concurrent_downloads)
      .field("max_concurrent_uploads", data.max_concurrent_uploads)
      .end_object();
  return sealer.problem();
}

namespace {

// What one save did: its answer, and the finished downloads whose "completed" it wrote.
struct SaveDone {
  std::expected<void, std::string> result;
  SavedFinishedDownloads released;
  ReleaseSaved release = nullptr;
};

SaveDone write_state_file(AppState& app) {
  const std::uint64_t ticket = app.save_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  std::lock_guard save_guard(app.save_lock);
  if (app.last_saved_generation >= ticket)
    return {};

  const auto path = app.state_file_path ? app.state_file_path() : get_state_file_path();
  if (!path)
    return {std::unexpected("Could not locate local app data")};
  // Another user could read and change whatever is put there.
  if (auto refused = foreign_folder_problem(path->parent_path()))
    return {std::unexpected(fmt::format("Could not save Vantoria data: {}", *refused))};

  // The first use of the protector may ask the keyring over D-Bus, and the key file may have to
  // be written again: never under the state lock. A save with nothing to seal needs no key
  // (unless a key has to be changed), and a key that cannot be had only keeps the secrets out of
  // the file.
  if (has_secret_to_seal(*app.state.read()) || app.secrets->key_change_due())
    (void)app.secrets->prepare_to_seal();

  std::string document;
  document.reserve(app.last_document_size + app.last_document_size / 8 + 4096);
  std::uint64_t captured = 0;
  std::optional<std::string> left_out;
  bool releases = false;
  {
    auto data = app.state.read();
    captured = app.save_generation.load(std::memory_order_acquire);
    left_out = write_persisted_state(document, *data, *app.secrets);
    releases = data->finished.any_saved(captured);
  }
  if (left_out)
    fmt::print(stderr, "{}; the sign-in secrets are not saved\n", *left_out);

  const auto tmp = temporary_state_file_path(*path);
  if (auto written = write_file_durably(tmp, document); !written) {
    return {std::unexpected(fmt::format("Could not save Vantoria data: {}", written.error()))};
  }
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    return {std::unexpected(fmt::format("Could not save Vantoria data: {}", os_error_text(errno)))};
  }
  flush_folder(path->parent_path());
  // Only now may a new key take the old one's place: until the rename the file on disk was sealed
  // with the old key.
  if (auto changed = app.secrets->finish_key_change(); !changed)
    fmt::print(stderr, "{}\n", changed.error());
  app.last_saved_generation = captured;
  app.last_document_size = document.size();
  SaveDone done;
  if (releases) {
    auto data = app.state.write();
    done.released = data->finished.take_saved(captured);
    done.release = data->finished.release;
  }
  return done;
}

}  // namespace

std::expected<void, std::string> save_state(AppState& app) {
  const SaveUnderWay counted(app.saves_under_way);
  SaveDone done = write_state_file(app);
  // Whoever asked for the save, the file now says "completed" for these: their partial names go.
  // After the save lock, so that the next save need not wait for that file work.
  if (done.release && !done.released.empty())
    done.release(app, std::move(done.released));
  return std::move(done.result);
}

bool end_saves_before_exit(AppState& app, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (app.saves_under_way.load(std::memory_order_acquire) > 0) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Held until the process ends: no save may start and be cut off half-way.
  return app.save_lock.try_lock();
}

}  // namespace vantoria
