#pragma once
// One fake Google Drive holding one tree of folders and files, behind every host the system talks
// to: the Drive API host and the web client's API host (files.get with fields, files.list with q,
// paging and orderBy, folder creation, updates such as trash, about, media), the Drive web pages
// (the embedded folder view and the folder page, generated from the tree) and the content host's
// download. Each host role is its own FakeServer, so a test sees exactly what crossed which wire.
//
// A test builds the tree once, says who may read it (bearer tokens, cookie sessions, items shared
// by link), points AppState at it and looks at the recorded requests afterwards.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"
#include "support/fake_server.h"

namespace vantoria::fake {

struct DriveItem {
  std::string id;
  std::string name;
  std::string mime_type;
  std::string parent;  // "root" for the top of My Drive; empty for the root itself
  // A file's bytes: `content` when the test gave them, else `size` bytes of a fixed pattern.
  std::optional<std::string> content;
  std::uint64_t size = 0;
  std::string modified_time = "2026-01-02T03:04:05.000Z";
  bool trashed = false;
  // Shared with anyone who has the link: the public pages and the download answer for it.
  bool shared_by_link = false;
  // Readable through the API with accepted credentials (false: someone else's item).
  bool in_my_drive = true;

  [[nodiscard]] bool is_folder() const;
};

// Which public page of a folder an override replaces.
enum class PublicPage { folder_view, folder_page };

class FakeDrive {
 public:
  // The metadata answer of files.get on the API host (or the cookie host), for routes that share
  // its path, such as the media downloads.
  [[nodiscard]] Reply answer_metadata(const RecordedRequest& request, bool cookie_host);
  static constexpr std::string_view kRoot = "root";
  static constexpr std::string_view kFolderMime = "application/vnd.google-apps.folder";

  FakeDrive();
  FakeDrive(const FakeDrive&) = delete;
  FakeDrive& operator=(const FakeDrive&) = delete;

  // ---- the tree; each returns the new item's id ----
  std::string add_folder(std::string_view parent, std::string name);
  std::string add_file(std::string_view parent, std::string name, std::string content,
                       std::string mime = "application/octet-stream");
  std::string add_sized_file(std::string_view parent, std::string name, std::uint64_t size,
                             std::string mime = "application/octet-stream");
  // Any item, for hostile ids and odd records; an empty id gets a generated one.
  std::string add_item(DriveItem item);
  // Marks the item (and, for a folder, everything below it) shared by link.
  void share_by_link(std::string_view id);
  void set_in_my_drive(std::string_view id, bool in_my_drive);
  // Takes a file out of the tree (large uploaded files, once a test has checked them).
  void remove_item(std::string_view id);
  [[nodiscard]] std::optional<DriveItem> item(std::string_view id) const;
  [[nodiscard]] std::vector<DriveItem> children(std::string_view parent) const;
  // The bytes of a file from `from` to `to` inclusive (clamped to its end).
  [[nodiscard]] std::string file_bytes(std::string_view id, std::uint64_t from = 0,
                                       std::uint64_t to = UINT64_MAX) const;

  // ---- who may use the API ----
  void accept_bearer(std::string access_token);
  // The exact Cookie header of an accepted cookie session (web client's API host).
  void accept_cookie_session(std::string cookie_header);
  // The refusal an API request gets when its bearer token is not accepted; nothing when it is.
  [[nodiscard]] std::optional<Reply> refuse_bearer(const RecordedRequest& request) const;
  // The status of an API request without accepted credentials (default 401).
  void set_anonymous_status(int status);
  // Every API request for this id (files.get of it, files.list of its children; only the
  // page with that index when given) answers this status and body. Without a page it replaces
  // what was forced for the id before.
  void force_api_status(std::string_view id, int status, std::string body = "",
                        std::optional<int> page = std::nullopt);
  // Every API request for this id is answered as usual again.
  void unforce_api_status(std::string_view id);
  // Every creation of a folder with this name answers this status and body and creates nothing.
  void refuse_folder_creation(std::string name, int status, std::string body);
  // Replaces one public page of one folder id.
  void override_public_page(PublicPage page, std::string_view id, Reply reply);
  void set_about_user(std::string email, std::string display_name);

  // ---- the servers, one per host role ----
  [[nodiscard]] FakeServer& api() { return api_; }
  [[nodiscard]] FakeServer& web_api() { return web_api_; }
  [[nodiscard]] FakeServer& web() { return web_; }
  [[nodiscard]] FakeServer& content() { return content_; }
  // Points the four Drive endpoints of `state` at the servers.
  void point(AppState& state) const;
  void clear_requests();

  // The page token that continues a listing at this offset; deliberately holds "+", "/" and "="
  // so that a token that is not encoded on its way back no longer works.
  [[nodiscard]] static std::string page_token_for(std::size_t offset);

 private:
  struct ForcedStatus {
    int status;
    std::string body;
    std::optional<int> page;
  };

  void install_api_routes(FakeServer& server, bool cookie_host);
  void install_web_routes();
  void install_content_routes();

  Reply api_files_get(const RecordedRequest& request, std::string_view id, bool cookie_host);
  Reply api_files_list(const RecordedRequest& request, bool cookie_host);
  Reply api_files_create(const RecordedRequest& request, bool cookie_host);
  Reply api_files_update(const RecordedRequest& request, std::string_view id, bool cookie_host);
  Reply api_about(const RecordedRequest& request, bool cookie_host);
  Reply folder_view_page(const RecordedRequest& request);
  Reply folder_page(std::string_view id);
  Reply content_download(const RecordedRequest& request);

  // Credentials check of an API request; the refusal reply when they are not accepted.
  [[nodiscard]] std::optional<Reply> refuse_credentials(const RecordedRequest& request,
                                                        bool cookie_host) const;
  [[nodiscard]] std::optional<Reply> forced(std::string_view id, int page) const;
  [[nodiscard]] Reply media(const RecordedRequest& request, const DriveItem& item,
                            bool attachment) const;
  std::string insert_locked(DriveItem item);

  mutable std::mutex mutex_;
  std::map<std::string, DriveItem, std::less<>> items_;
  std::map<std::string, std::vector<std::string>, std::less<>> children_;
  std::uint64_t next_id_ = 1;
  std::set<std::string, std::less<>> bearer_tokens_;
  std::set<std::string, std::less<>> cookie_sessions_;
  int anonymous_status_ = 401;
  std::map<std::string, std::vector<ForcedStatus>, std::less<>> forced_;
  std::map<std::pair<PublicPage, std::string>, Reply> page_overrides_;
  std::map<std::string, Reply, std::less<>> refused_folder_names_;
  std::string about_email_ = "user@example.com";
  std::string about_name_ = "Test User";

  FakeServer api_;
  FakeServer web_api_;
  FakeServer web_;
  FakeServer content_;
};

// The JSON body of a Drive API error, as Google writes it.
[[nodiscard]] std::string drive_error_body(int status, std::string_view message,
                                           std::string_view reason);

}  // namespace vantoria::fake
