// Runs the fake Google servers as a process of their own, for tests that start the real
// application: it prints one JSON line with the VANTORIA_*_URL variables that point the app at
// them, then serves until its standard input closes or it gets SIGTERM/SIGINT. A test that dies
// closes the pipe, so the fakes never outlive it.
//
// Options:
//   --client-id ID, --client-secret SECRET   the OAuth client the token endpoint accepts
//   --sid VALUE                              the SID cookie the "My Drive" page sees as signed in
//   --id-token PAYLOAD_JSON                  the code exchange answers an ID token with these
//   claims
//   --profile SOURCE=JSON                    a profile source (openid, oauth2, about) answers JSON
//   --deny-consent                           the consent page answers error=access_denied
//   --drive-tree demo                        a fake Drive with two public folders serves the
//                                            Drive roles (API, web client's API, web pages,
//                                            content host) in place of the sign-in fakes' routes
//   --accept-bearer TOKEN                    with a tree: the Drive API accepts this access token
//   --slow-uploads MS                        with a tree: each resumable chunk is answered MS
//                                            milliseconds after its bytes were taken
//   --photos COUNT                           with a tree: a folder "Photos" in My Drive holds
//                                            COUNT small pictures, IMG_00001.jpg and on, more
//                                            than one page of a listing when over 100
//   --long-photo-names                       with --photos: every fourth picture's name runs to
//                                            150-600 characters with no space, IMG_00004_...jpg
//
// Each line on standard input is a question, answered with one JSON line:
//   status   {"access_token":..., "refresh_token":..., "requests":{"accounts":N, ...},
//             "downloads":[{"id":..., "range":... or null}, ...]}   (downloads: with a tree)
//   tree     the public folders: {"folders":[{"name","id","link","files":[{"id","name",
//            "relative_path","size","sha256"}]}], "trickled_file_id":...,
//            "private_file":{"id","link"}} (a file in My Drive shared with nobody)
//   drive    every folder of the fake Drive and the folder requests it received:
//            {"folders":[{"id","name","parent","path"}], "searches":N, "creations":N,
//             "files":[{"id","name","parent","path","size","sha256"}]}
//   uploads  the upload requests in order: [{"call" (multipart, initiate, status_query,
//            chunk), "session", "held_before", "first", "last" (or null), "body_size",
//            "status" (0: no answer)}]
//   photos-down, photos-up   with --photos: every request for the folder "Photos" (its
//            listing's pages too) answers 500 from now on, or as usual again: {"photos":"down"}

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "net/endpoints.h"
#include "support/fake_drive.h"
#include "support/fake_drive_downloads.h"
#include "support/fake_drive_uploads.h"
#include "support/fake_google_auth.h"

namespace {

using namespace vantoria;
using Json = nlohmann::json;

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

 private:
  int fd_;
};

struct Options {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> sid;
  std::optional<std::string> id_token_claims;
  std::vector<std::pair<fake::ProfileSource, std::string>> profiles;
  bool deny_consent = false;
  bool drive_tree = false;
  std::optional<std::string> accept_bearer;
  std::chrono::milliseconds slow_uploads{0};
  int photos = 0;
  bool long_photo_names = false;
};

std::optional<fake::ProfileSource> profile_source(std::string_view name) {
  if (name == "openid")
    return fake::ProfileSource::openid_userinfo;
  if (name == "oauth2")
    return fake::ProfileSource::oauth2_userinfo;
  if (name == "about")
    return fake::ProfileSource::drive_about;
  return std::nullopt;
}

std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--deny-consent") {
      options.deny_consent = true;
      continue;
    }
    if (name == "--long-photo-names") {
      options.long_photo_names = true;
      continue;
    }
    constexpr std::string_view kWithValue[] = {"--client-id",     "--client-secret", "--sid",
                                               "--id-token",      "--profile",       "--drive-tree",
                                               "--accept-bearer", "--slow-uploads",  "--photos"};
    if (std::ranges::find(kWithValue, name) == std::end(kWithValue))
      return std::unexpected(fmt::format("unknown option {}", name));
    if (i + 1 >= argc)
      return std::unexpected(fmt::format("{} needs a value", name));
    std::string value = argv[++i];
    if (name == "--client-id") {
      options.client_id = std::move(value);
    } else if (name == "--client-secret") {
      options.client_secret = std::move(value);
    } else if (name == "--sid") {
      options.sid = std::move(value);
    } else if (name == "--id-token") {
      options.id_token_claims = std::move(value);
    } else if (name == "--accept-bearer") {
      options.accept_bearer = std::move(value);
    } else if (name == "--slow-uploads") {
      char* end = nullptr;
      const long ms = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || ms < 0)
        return std::unexpected("--slow-uploads takes milliseconds");
      options.slow_uploads = std::chrono::milliseconds(ms);
    } else if (name == "--photos") {
      char* end = nullptr;
      const long count = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || count < 1 || count > 99'999)
        return std::unexpected("--photos takes a count from 1 to 99999");
      options.photos = static_cast<int>(count);
    } else if (name == "--drive-tree") {
      if (value != "demo")
        return std::unexpected("--drive-tree knows only \"demo\"");
      options.drive_tree = true;
    } else {
      const auto eq = value.find('=');
      const auto source = profile_source(std::string_view(value).substr(0, eq));
      if (eq == std::string::npos || !source)
        return std::unexpected("--profile takes openid=JSON, oauth2=JSON or about=JSON");
      options.profiles.emplace_back(*source, value.substr(eq + 1));
    }
  }
  return options;
}

void configure(fake::FakeGoogleAuth& auth, const Options& options) {
  if (options.client_id || options.client_secret) {
    auth.set_client(options.client_id.value_or(""), options.client_secret.value_or(""));
  }
  if (options.sid)
    auth.set_signed_in_sid(*options.sid);
  if (options.id_token_claims)
    auth.set_id_token(fake::make_id_token(*options.id_token_claims));
  for (const auto& [source, body] : options.profiles)
    auth.set_profile_reply(source, fake::Reply::json(body));
  auth.set_consent_denied(options.deny_consent);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i)
    out += fmt::format("{:02x}", digest[i]);
  return out;
}

// A fake Drive with two folders shared by link: a small tree of files with known bytes, and one
// big file whose first download trickles, so that a test can pause it half-way and resume it.
class DemoDrive {
 public:
  static constexpr std::size_t kBigSize = 16 * 1024 * 1024;
  static constexpr std::size_t kTrickleBytes = 32 * 1024;
  static constexpr std::chrono::milliseconds kTricklePause{40};
  static constexpr int kAcceptedTokens = 8;

  // Only the content host's route comes from the download fakes (for the trickle): the whole
  // set would shadow the API host's files.get, which inspection needs.
  DemoDrive()
      : downloads_({.content = &drive_.content()},
                   [this](std::string_view id) -> std::optional<fake::DownloadableFile> {
                     const auto item = drive_.item(id);
                     if (!item || item->is_folder())
                       return std::nullopt;
                     return fake::DownloadableFile{
                         std::make_shared<const std::string>(drive_.file_bytes(id)),
                         item->shared_by_link};
                   }) {
    const auto notes = add_public_folder("Field Notes");
    add_file(notes, "read me.txt", "Field notes, second season.\n", "text/plain");
    add_file(notes, "Notes & Ideas.md", "# Ideas\n\n- <b>bold</b> & \"quoted\"\n", "text/markdown");
    const auto data = add_folder(notes, "data");
    std::string csv = "plot,species,count\n";
    for (int i = 1; i <= 400; ++i)
      csv += fmt::format("{},sp-{},{}\n", i, i % 17, i * 7 % 101);
    add_file(data, "samples.csv", std::move(csv), "text/csv");
    const auto images = add_folder(data, "images");
    add_file(images, "plate-01.jpg", *fake::make_file_bytes(300 * 1024, 2), "image/jpeg");

    const auto archive = add_public_folder("Archive");
    big_file_id_ = add_file(archive, "survey.bin", *fake::make_file_bytes(kBigSize, 3));

    for (const auto& folder : folders_)
      drive_.share_by_link(folder.id);

    // Only a signed-in owner may read this one: its link needs sign-in.
    private_file_id_ = drive_.add_file(fake::FakeDrive::kRoot, "Private Plan.txt",
                                       "Not shared with anyone.\n", "text/plain");
    // The sign-in fake numbers the access tokens it issues; the first few it will hand out may
    // browse this Drive, so a consent sign-in in the window can use the explorer.
    for (int issued = 1; issued <= kAcceptedTokens; ++issued)
      drive_.accept_bearer(fmt::format("ya29.fake-access-{}", issued));
    // Uploaded files are kept in the tree; the log need not hold their bytes a second time.
    drive_.api().set_recorded_body_limit(64 * 1024);
    downloads_.fault_each(
        [this](const fake::RecordedRequest& request) { return request_fault(request); });
  }

  [[nodiscard]] fake::FakeDrive& drive() { return drive_; }

  // Every resumable chunk is answered this long after it was taken, so that a test can catch
  // an upload half-way.
  void slow_uploads(std::chrono::milliseconds stall) {
    uploads_.fault_each([stall](fake::UploadCall call) -> std::optional<fake::UploadFault> {
      if (call != fake::UploadCall::chunk)
        return std::nullopt;
      return fake::UploadFault{.stall = stall};
    });
  }

  // A folder in My Drive with `count` pictures of a few bytes each, shared with nobody. Long
  // names make rows several lines tall wherever they fall in the list.
  void add_photos(int count, bool long_names) {
    const auto folder = drive_.add_folder(fake::FakeDrive::kRoot, "Photos");
    photos_id_ = folder;
    for (int i = 1; i <= count; ++i) {
      std::string name = fmt::format("IMG_{:05}.jpg", i);
      if (long_names && i % 4 == 0) {
        std::string words;
        for (int k = 18 + (i * 7) % 57; k > 0; --k)
          words += "panorama";
        name = fmt::format("IMG_{:05}_{}.jpg", i, words);
      }
      drive_.add_file(folder, name, fmt::format("picture {}\n", i), "image/jpeg");
    }
  }

  void photos_down(bool down) {
    if (down)
      drive_.force_api_status(photos_id_, 500,
                              R"({"error":{"code":500,"message":"Backend Error"}})");
    else
      drive_.unforce_api_status(photos_id_);
  }

  // The upload requests in the order they arrived.
  [[nodiscard]] Json uploads() const {
    static constexpr std::string_view kCalls[] = {"multipart", "initiate", "status_query", "chunk"};
    const auto or_null = [](const std::optional<std::uint64_t>& n) {
      return n ? Json(*n) : Json();
    };
    Json out = Json::array();
    for (const auto& entry : uploads_.log()) {
      out.push_back({{"call", kCalls[static_cast<std::size_t>(entry.call)]},
                     {"session", entry.session},
                     {"held_before", entry.held_before},
                     {"first", or_null(entry.first)},
                     {"last", or_null(entry.last)},
                     {"body_size", entry.body_size},
                     {"status", entry.status}});
    }
    return out;
  }

  [[nodiscard]] Json tree() const {
    Json folders = Json::array();
    for (const auto& folder : folders_) {
      folders.push_back({{"name", folder.name},
                         {"id", folder.id},
                         {"link", "https://drive.google.com/drive/folders/" + folder.id},
                         {"files", folder.files}});
    }
    return {{"folders", folders},
            {"trickled_file_id", big_file_id_},
            {"private_file",
             {{"id", private_file_id_},
              {"link", "https://drive.google.com/file/d/" + private_file_id_ + "/view"}}}};
  }

  // Every folder below My Drive, parents before children, with the folder requests of the API,
  // and every file with the digest of its bytes.
  [[nodiscard]] Json folders() {
    Json out = Json::array();
    Json files = Json::array();
    std::vector<std::pair<std::string, std::string>> pending = {
        {std::string(fake::FakeDrive::kRoot), ""}};
    while (!pending.empty()) {
      const auto [parent, path] = pending.front();
      pending.erase(pending.begin());
      for (const auto& item : drive_.children(parent)) {
        const std::string item_path = path.empty() ? item.name : path + "/" + item.name;
        if (!item.is_folder()) {
          const std::string bytes = drive_.file_bytes(item.id);
          files.push_back({{"id", item.id},
                           {"name", item.name},
                           {"parent", parent},
                           {"path", item_path},
                           {"size", bytes.size()},
                           {"sha256", sha256_hex(bytes)}});
          continue;
        }
        out.push_back(
            {{"id", item.id}, {"name", item.name}, {"parent", parent}, {"path", item_path}});
        pending.emplace_back(item.id, item_path);
      }
    }
    std::size_t searches = 0;
    std::size_t creations = 0;
    for (const auto& request : drive_.api().requests()) {
      if (request.path != "/drive/v3/files")
        continue;
      if (request.method == "GET" && request.query_param("q").value_or("").starts_with("name="))
        ++searches;
      if (request.method == "POST")
        ++creations;
    }
    return {{"folders", out}, {"searches", searches}, {"creations", creations}, {"files", files}};
  }

  // The download requests the content host received, in order.
  [[nodiscard]] Json downloads() {
    Json out = Json::array();
    for (const auto& request : drive_.content().requests()) {
      const auto range = request.header("Range");
      out.push_back({{"id", request.query_param("id").value_or("")},
                     {"range", range ? Json(*range) : Json(nullptr)}});
    }
    return out;
  }

 private:
  // Where a new item goes: its Drive id, the public folder it belongs to and its path in there.
  struct Place {
    std::string id;
    std::size_t folder;
    std::string path;
  };
  struct PublicFolder {
    std::string name;
    std::string id;
    Json files = Json::array();
  };

  Place add_public_folder(std::string name) {
    folders_.push_back({name, drive_.add_folder(fake::FakeDrive::kRoot, name)});
    return {folders_.back().id, folders_.size() - 1, ""};
  }
  Place add_folder(const Place& parent, std::string name) {
    const std::string path = parent.path.empty() ? name : parent.path + "/" + name;
    return {drive_.add_folder(parent.id, std::move(name)), parent.folder, path};
  }
  std::string add_file(const Place& parent, std::string name, std::string content,
                       std::string mime = "application/octet-stream") {
    const std::string path = parent.path.empty() ? name : parent.path + "/" + name;
    Json record = {{"name", name},
                   {"relative_path", path},
                   {"size", content.size()},
                   {"sha256", sha256_hex(content)},
                   {"mime_type", mime}};
    const auto id = drive_.add_file(parent.id, std::move(name), std::move(content), mime);
    record["id"] = id;
    folders_[parent.folder].files.push_back(std::move(record));
    return id;
  }

  std::optional<fake::DownloadFault> request_fault(const fake::RecordedRequest& request) {
    if (request.query_param("id") != big_file_id_ || big_file_trickled_.exchange(true))
      return std::nullopt;
    fake::DownloadFault fault;
    fault.trickle_bytes = kTrickleBytes;
    fault.trickle_pause = kTricklePause;
    return fault;
  }

  std::vector<PublicFolder> folders_;
  std::string big_file_id_;
  std::string private_file_id_;
  std::atomic<bool> big_file_trickled_ = false;
  fake::FakeDrive drive_;
  std::string photos_id_;
  fake::FakeDriveDownloads downloads_;
  fake::FakeDriveUploads uploads_{drive_};
};

// The variables of every role that has a fake; a role left out keeps the app's default.
Json environment_of(const net::Endpoints& endpoints, DemoDrive* demo) {
  Json env = {{"VANTORIA_ACCOUNTS_URL", endpoints.accounts},
              {"VANTORIA_OAUTH_TOKEN_URL", endpoints.oauth_token},
              {"VANTORIA_OPENID_URL", endpoints.openid},
              {"VANTORIA_GOOGLE_API_URL", endpoints.google_api},
              {"VANTORIA_DRIVE_WEB_API_URL", endpoints.drive_web_api},
              {"VANTORIA_DRIVE_WEB_URL", endpoints.drive_web}};
  if (demo) {
    auto& drive = demo->drive();
    env["VANTORIA_GOOGLE_API_URL"] = drive.api().url();
    env["VANTORIA_DRIVE_WEB_API_URL"] = drive.web_api().url();
    env["VANTORIA_DRIVE_WEB_URL"] = drive.web().url();
    env["VANTORIA_DRIVE_CONTENT_URL"] = drive.content().url();
  }
  return env;
}

Json status_of(const fake::FakeGoogleAuth& auth, DemoDrive* demo) {
  Json status = {{"access_token", auth.last_access_token()},
                 {"refresh_token", auth.last_refresh_token()},
                 {"requests",
                  {{"accounts", auth.accounts.request_count()},
                   {"token", auth.token.request_count()},
                   {"openid", auth.openid.request_count()},
                   {"google_api", auth.google_api.request_count()},
                   {"drive_web", auth.drive_web.request_count()},
                   {"drive_web_api", auth.drive_web_api.request_count()}}}};
  if (demo)
    status["downloads"] = demo->downloads();
  return status;
}

void print_line(const Json& value) {
  std::fputs((value.dump() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Answers the questions on standard input until it closes or a stop signal arrives.
void serve(int signal_fd, const fake::FakeGoogleAuth& auth, DemoDrive* demo) {
  std::string pending;
  for (;;) {
    pollfd fds[] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[1].revents & POLLIN)
      return;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0)
      return;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string question = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (question == "status")
        print_line(status_of(auth, demo));
      else if (question == "tree" && demo)
        print_line(demo->tree());
      else if (question == "drive" && demo)
        print_line(demo->folders());
      else if (question == "uploads" && demo)
        print_line(demo->uploads());
      else if ((question == "photos-down" || question == "photos-up") && demo) {
        demo->photos_down(question == "photos-down");
        print_line({{"photos", question.substr(7)}});
      } else
        print_line({{"error", "unknown question: " + question}});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "fake_google: %s\n", options.error().c_str());
    return 2;
  }
  // Blocked before any server thread exists, so that every thread inherits the mask and the
  // signals reach only the signalfd.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const UniqueFd signal_fd(::signalfd(-1, &stop_signals, SFD_CLOEXEC));
  if (signal_fd.get() < 0) {
    std::fprintf(stderr, "fake_google: signalfd: %s\n", std::strerror(errno));
    return 1;
  }

  fake::FakeGoogleAuth auth;
  configure(auth, *options);
  std::unique_ptr<DemoDrive> demo;
  if (options->drive_tree)
    demo = std::make_unique<DemoDrive>();
  if (demo && options->accept_bearer)
    demo->drive().accept_bearer(*options->accept_bearer);
  if (demo && options->slow_uploads.count() > 0)
    demo->slow_uploads(options->slow_uploads);
  if (demo && options->photos > 0)
    demo->add_photos(options->photos, options->long_photo_names);
  print_line(environment_of(auth.endpoints(), demo.get()));
  serve(signal_fd.get(), auth, demo.get());
  return 0;
}
