#pragma once
// AppState: the one shared state of the back end. Everything in StateData is reached only through
// the state lock; the revision and the save generation are atomics beside it.
//
// Lock order where two are held: token-refresh lock, then save lock, then state lock. The state
// lock is held for memory work only (two documented exceptions: putting a finished download in
// place, and emitting "upload-progress").

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/endpoints.h"
#include "state/finished_downloads.h"
#include "state/guarded.h"
#include "state/records.h"

namespace vantoria {

namespace net {
class HttpClient;
}
class SecretProtector;

// Shared between a running-task map entry and the transfer's worker; setting it stops the transfer.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Members of the state file whose sealed secrets could not be opened at start (the keyring did not
// answer, or its unlock was dismissed), as JSON text: written back exactly as read, so that a later
// start can open them, until new client settings or a sign-in or sign-out replace them. Meanwhile
// the defaults stand in memory and nobody is signed in (the user is held back with the tokens).
struct UnopenedSecrets {
  std::optional<std::string> config;
  std::optional<std::string> tokens;
  std::optional<std::string> user;
};

struct StateData {
  GoogleAuthConfig config = default_auth_config();
  std::optional<GoogleTokens> tokens;
  std::optional<GoogleUser> user;
  std::vector<DownloadTask> downloads;
  std::vector<UploadTask> uploads;
  std::optional<std::chrono::steady_clock::time_point> token_expiry;
  std::map<std::string, CancelFlag> running_downloads;
  std::map<std::string, CancelFlag> running_uploads;
  std::uint64_t max_concurrent_downloads = 4;
  std::uint64_t max_concurrent_uploads = 4;
  UnopenedSecrets unopened;
  // Finished downloads whose partial name is still on disk, until the save of their "completed".
  FinishedDownloads finished;
};

struct AppState {
  std::shared_ptr<net::HttpClient> http;
  Guarded<StateData> state;
  std::atomic<std::uint64_t> revision{1};
  std::mutex token_refresh_lock;

  // Serialises saves; the two fields after it are read and written only by the save lock's holder.
  std::mutex save_lock;
  std::uint64_t last_saved_generation = 0;
  std::atomic<std::uint64_t> save_generation{0};
  // Size of the last document written, so the next one is built without regrowing its buffer.
  std::size_t last_document_size = 0;
  // Saves asked for and not yet returned; the process waits for them briefly before it ends.
  std::atomic<int> saves_under_way{0};

  // Where the state file lives; tests point it into a temporary folder.
  std::function<std::optional<std::filesystem::path>()> state_file_path;
  // Where Google lives; the tests point these at fake servers.
  net::Endpoints endpoints;
  // Protects the sign-in secrets in the file; never null.
  std::shared_ptr<SecretProtector> secrets;

  void bump_revision() { revision.fetch_add(1, std::memory_order_acq_rel); }
};

}  // namespace vantoria
