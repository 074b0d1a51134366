/*
 * Collects every file below a Drive folder by listing folders through the API, breadth first. Each
 * listed page adds its files to the result and its new subfolders to a queue, and the crawl ends
 * when the queue is empty. If the API refuses the starting folder, or the whole crawl finds no
 * file, the public crawl is tried in its place. Progress is emitted along the way from the same
 * counters that the crawl keeps. An error on any page ends the crawl without a partial list.
 */
#include "drive/folder_crawl.h"

#include <deque>
#include <unordered_set>

#include <fmt/format.h>

#include "auth/request_credentials.h"
#include "drive/drive_http.h"
#include "drive/drive_query.h"
#include "drive/file_metadata.h"
#include "drive/inspect_progress.h"
#include "drive/public_crawl.h"
#include "net/url_encoding.h"
#include "platform/ascii_text.h"
#include "platform/local_names.h"
#include "state/records_json.h"

namespace vantoria {

namespace {

// A folder that was found but not yet listed. The path is empty for the starting folder, and
// child_path relies on that to build paths without a leading slash.
struct PendingFolder {
  std::string id;
  std::string relative_path;
};

// The pointer leads into `object` and is valid only as long as that JSON value lives unchanged. A
// missing member and one of another type both give null.
const std::string* string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Takes decimal text as well as whole numbers, and counts everything else as 0: "1024" and 1024
// both give 1024, while -5, 1.5, null and a missing size give 0.
std::uint64_t item_size(const Json& element) {
  const auto it = element.find("size");
  if (it == element.end())
    return 0;
  if (it->is_string()) {
    if (auto size = parse_decimal_u64(it->get_ref<const std::string&>()))
      return *size;
  }
  if (it->is_number_unsigned())
    return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// Only the new name is sanitised, since the parent path was built here from sanitised names. Below
// "a/b", a name sanitised to "c.txt" gives "a/b/c.txt"; below the starting folder it gives
// "c.txt".
std::string child_path(const std::string& parent, std::string_view name) {
  std::string component = sanitize_file_name(name);
  if (parent.empty())
    return component;
  std::string path;
  path.reserve(parent.size() + 1 + component.size());
  path.append(parent).append("/").append(component);
  return path;
}

// The state of a single crawl. run() moves the items out and leaves the visited set filled, so an
// object serves one run only.
class ApiCrawl {
 public:
  ApiCrawl(const AppHandle& app, std::string_view folder_id, std::string_view display_name,
           const GoogleTokens* tokens)
      : app_(app),
        state_(app.state()),
        root_id_(folder_id),
        display_name_(display_name),
        tokens_(tokens),
        endpoint_(drive_files_endpoint(state_.endpoints, tokens)) {}

  std::expected<std::vector<CrawledItem>, std::string> run() {
    queue_.push_back({root_id_, ""});
    // Marked before anything is listed, so that a subfolder listing that contains the starting
    // folder does not queue it again.
    visited_.insert(root_id_);
    // The counts are given explicitly because folders_ is still 0 here. Reporting 1 matches the
    // value after the first increment below, so the displayed count does not start at 0.
    progress(fmt::format("Scanning package '{}'...", display_name_), 0, 1, 0);
    while (!queue_.empty()) {
      // Moved out before the pop, which destroys the queue's front element.
      PendingFolder folder = std::move(queue_.front());
      queue_.pop_front();
      ++folders_;
      progress(fmt::format("Reading folder '{}'...", folder.relative_path));
      std::optional<std::string> page_token;
      do {
        auto page = list_page(folder, page_token);
        if (!page)
          return std::unexpected(std::move(page.error()));
        // The public crawl covers the whole tree from the starting folder, so its list replaces
        // whatever was collected so far and ends the run.
        if (page->public_result)
          return std::move(*page->public_result);
        page_token = std::move(page->next_page_token);
      } while (page_token);
    }
    // Finding subfolders but no files counts as empty too. If the public crawl also finds nothing,
    // the result is an empty list and not an error.
    if (items_.empty()) {
      auto found = crawl_public_folder(app_, root_id_, display_name_);
      if (!found.empty())
        return found;
    }
    progress(fmt::format("Discovered {} files in {} folder(s)", items_.size(), folders_));
    // Moved explicitly, because returning a member would otherwise copy the whole list.
    return std::move(items_);
  }

 private:
  struct PageOutcome {
    std::optional<std::string> next_page_token;
    // Set when the public crawl took over the whole crawl.
    std::optional<std::vector<CrawledItem>> public_result;
  };

  std::expected<PageOutcome, std::string> list_page(const PendingFolder& folder,
                                                    const std::optional<std::string>& page_token) {
    net::Request request;
    // The ID is escaped for the query literal first and percent-encoded second; in the other
    // order, the added backslashes would enter the URL unencoded. Items in shared drives are
    // listed only with both of the AllDrives parameters.
    request.url = fmt::format(
        "{}?q='{}'+in+parents+and+trashed=false&fields=nextPageToken,files(id,name,size,mimeType)"
        "&pageSize=1000&supportsAllDrives=true&includeItemsFromAllDrives=true",
        endpoint_, net::percent_encode(escape_drive_query_literal(folder.id)));
    if (page_token)
      request.url += "&pageToken=" + net::percent_encode(*page_token);
    request = apply_drive_auth(std::move(request), tokens_, state_.endpoints);

    auto answer = state_.http->send(request);
    if (!answer) {
      return std::unexpected(fmt::format("List folder files error: {}",
                                         describe_send_failure(request.url, answer.error())));
    }
    if (!is_success_status(answer->status))
      return refused(folder, *answer);

    const Json document = parse_json_or_discarded(answer->body);
    // Only unparsable text is an error. Valid JSON without a `files` array adds no items, and
    // without a text `nextPageToken` the folder is finished.
    if (document.is_discarded())
      return std::unexpected(std::string(kUndecodableBody));
    PageOutcome outcome;
    if (document.is_object()) {
      if (const auto files = document.find("files"); files != document.end() && files->is_array())
        take_files(folder, *files);
      if (const auto* token = string_member(document, "nextPageToken"))
        outcome.next_page_token = *token;
    }
    progress(fmt::format("Found {} files so far in '{}'...", items_.size(), folder.relative_path));
    return outcome;
  }

  // Only the starting folder can fall back to the public crawl. A 404 on a subfolder fails the
  // entire crawl with kNotFoundCode, and a 500 on any folder fails it with the status and body.
  std::expected<PageOutcome, std::string> refused(const PendingFolder& folder,
                                                  const net::Response& answer) {
    const auto code = refusal_code(answer.status);
    if (code && folder.id == root_id_) {
      auto found = crawl_public_folder(app_, root_id_, display_name_);
      if (!found.empty())
        return PageOutcome{.public_result = std::move(found)};
    }
    if (code)
      return std::unexpected(std::string(*code));
    return std::unexpected(fmt::format("Google Drive folder listing error (HTTP {}): {}",
                                       answer.status, body_text(answer)));
  }

  // File entries with missing or non-text members are kept, with empty texts in their place. Files
  // are not checked for repeats: one listed under two folders gives two items with different
  // paths, and its size is counted twice.
  void take_files(const PendingFolder& folder, const Json& files) {
    static const std::string kEmpty;
    for (const auto& element : files) {
      const bool is_object = element.is_object();
      const std::string* id = is_object ? string_member(element, "id") : nullptr;
      const std::string* name = is_object ? string_member(element, "name") : nullptr;
      const std::string* mime = is_object ? string_member(element, "mimeType") : nullptr;
      std::string path = child_path(folder.relative_path, name ? *name : kEmpty);
      if (mime && *mime == kDriveFolderMimeType) {
        // A folder met again (listed under its own subfolder, or under two parents) is read once.
        if (!visited_.insert(id ? *id : kEmpty).second)
          continue;
        // The path is copied, not moved, because the progress message below still needs it.
        queue_.push_back({id ? *id : kEmpty, path});
        progress(fmt::format("Discovered subfolder '{}'...", path));
        continue;
      }
      const std::uint64_t size = is_object ? item_size(element) : 0;
      // With a total 10 below the largest value and a size of 20, the sum stops at the largest
      // value instead of wrapping round to 9.
      total_bytes_ = saturating_add(total_bytes_, size);
      items_.push_back(CrawledItem{.id = id ? *id : kEmpty,
                                   .name = name ? *name : kEmpty,
                                   .mime_type = mime ? *mime : kEmpty,
                                   .size = size,
                                   .relative_path = std::move(path)});
    }
  }

  void progress(std::string message) {
    progress(std::move(message), items_.size(), folders_, total_bytes_);
  }
  void progress(std::string message, std::uint64_t files, std::uint64_t folders,
                std::uint64_t bytes) {
    emit_inspect_progress(app_, {.files_found = files,
                                 .folders_scanned = folders,
                                 .current_folder = std::move(message),
                                 .total_bytes = bytes});
  }

  const AppHandle& app_;
  AppState& state_;
  const std::string root_id_;
  const std::string display_name_;
  // Borrowed from the caller and null when signed out; it has to stay valid for the whole run.
  const GoogleTokens* tokens_;
  // Computed from state_, so it must stay declared after it: members are initialised in
  // declaration order.
  const std::string endpoint_;

  std::deque<PendingFolder> queue_;
  // IDs enter when a folder is queued, not when it is read, so a folder cannot wait in the queue
  // twice. Folders without an ID share the empty text, and only the first of them is queued.
  std::unordered_set<std::string> visited_;
  std::vector<CrawledItem> items_;
  // Counts the folders whose listing has begun, so it already includes the one being read.
  std::uint64_t folders_ = 0;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace

std::expected<std::vector<CrawledItem>, std::string> list_drive_folder_recursive(
    const AppHandle& app, std::string_view folder_id, std::string_view display_name,
    const GoogleTokens* tokens) {
  return ApiCrawl(app, folder_id, display_name, tokens).run();
}

}  // namespace vantoria
