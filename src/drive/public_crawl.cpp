/*
 * Walks a shared folder breadth first and gathers its files into one list. run() takes the oldest
 * queued folder and read_folder() fetches its two pages, handing subfolders to discover(), which
 * queues them, and files to add_file(), which keeps the totals that progress() reports. The
 * entries of the embedded view decide what a folder holds, while the folder page's data supplies
 * sizes and types; that data lists the items itself only when the view gave no entry.
 */
#include "drive/public_crawl.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "drive/drive_http.h"
#include "drive/drive_query.h"
#include "drive/inspect_progress.h"
#include "drive/public_pages.h"
#include "net/url_encoding.h"
#include "platform/local_names.h"

namespace vantoria {

namespace {

// The size given to a file the folder data does not know, when the data knows no size at all.
constexpr std::uint64_t kDefaultSizeEstimate = 768000;

// A folder waiting to be read; its path is relative to the crawled folder, whose own path is
// empty.
struct PendingFolder {
  std::string id;
  std::string relative_path;
};

// Only the new component is sanitized, since the parent was already built here. Parent "a/b" and
// name "c.jpg" give "a/b/c.jpg" if sanitizing leaves the name alone; an empty parent adds no
// leading slash.
std::string child_path(const std::string& parent, std::string_view name) {
  std::string component = sanitize_file_name(name);
  return parent.empty() ? component : parent + "/" + component;
}

class PublicCrawl {
 public:
  PublicCrawl(const AppHandle& app, std::string_view folder_id, std::string_view display_name)
      : app_(app), state_(app.state()), display_name_(display_name) {
    // The starting folder is queued directly, without the ID check that discover() makes.
    enqueue(std::string(folder_id), "");
  }

  // Good for one call per object, because the collected items are moved out at the end.
  std::vector<CrawledItem> run() {
    while (!queue_.empty()) {
      PendingFolder folder = std::move(queue_.front());
      queue_.pop_front();
      // Counted before reading, so progress messages include the folder being read.
      ++folders_;
      progress(fmt::format("Scanning folder '{}'...",
                           folder.relative_path.empty() ? display_name_ : folder.relative_path));
      read_folder(folder);
    }
    return std::move(items_);
  }

 private:
  void read_folder(const PendingFolder& folder) {
    const std::string encoded = net::percent_encode(folder.id);
    const std::string view =
        fetch(state_.endpoints.drive_web + "/embeddedfolderview?id=" + encoded + "#list");
    const std::string page = fetch(state_.endpoints.drive_web + "/drive/folders/" + encoded);

    const auto ivd = extract_drive_ivd(page);
    const std::vector<DriveIvdItem> data =
        ivd ? drive_ivd_items(*ivd) : std::vector<DriveIvdItem>{};
    // Keys and pointers refer into `data`, which must stay unchanged while this map is in use.
    // When an ID occurs twice, the later item wins.
    std::unordered_map<std::string_view, const DriveIvdItem*> by_id;
    by_id.reserve(data.size());
    std::uint64_t known_sum = 0;
    std::uint64_t known_count = 0;
    for (const auto& item : data)
      by_id.insert_or_assign(item.id, &item);
    // Summing over the map rather than the list counts a repeated ID once. Sizes of zero are taken
    // as unknown and left out of the average.
    for (const auto& [id, item] : by_id) {
      if (item->size > 0) {
        known_sum = saturating_add(known_sum, item->size);
        ++known_count;
      }
    }
    // Sizes 100, 0 and 300 give 400 / 2 = 200. The estimate goes only to files missing from the
    // data; a file listed there with size 0 keeps 0.
    const std::uint64_t estimate = known_count > 0 ? known_sum / known_count : kDefaultSizeEstimate;

    bool accepted_entry = false;
    if (view.find("class=\"flip-entry\"") != std::string::npos) {
      for (auto& entry : parse_folder_view_entries(view)) {
        accepted_entry = true;
        std::string path = child_path(folder.relative_path, entry.name);
        if (entry.is_folder) {
          discover(std::move(entry.id), std::move(path));
          continue;
        }
        // An ID of "", "." or ".." would become a dot segment of a later download address.
        if (!is_drive_id(entry.id))
          continue;
        const auto known = by_id.find(entry.id);
        const bool is_known = known != by_id.end();
        // The type and the path are worked out before the entry's name and ID are moved into the
        // item below.
        std::string mime = is_known ? known->second->mime_type : guess_mime_type(entry.name);
        add_file({.id = std::move(entry.id),
                  .name = std::move(entry.name),
                  .mime_type = std::move(mime),
                  .size = is_known ? known->second->size : estimate,
                  .relative_path = std::move(path)});
        // Reports the first file and then every fiftieth of the whole crawl, which keeps the
        // number of events low in large folders.
        if (items_.size() == 1 || items_.size() % 50 == 0)
          progress(fmt::format("Discovered {} files...", items_.size()));
      }
    }
    // One entry is enough, even a subfolder or one with a rejected ID: reading the data as well
    // would list the same files twice.
    if (accepted_entry)
      return;
    for (const auto& item : data) {
      std::string path = child_path(folder.relative_path, item.name);
      if (item.mime_type == kDriveFolderMimeType) {
        discover(item.id, std::move(path));
        continue;
      }
      if (!is_drive_id(item.id))
        continue;
      add_file({.id = item.id,
                .name = item.name,
                .mime_type = item.mime_type,
                .size = item.size,
                .relative_path = std::move(path)});
    }
  }

  // A failed request and an unsuccessful status both become an empty page, in which the callers
  // find neither entries nor data.
  std::string fetch(std::string url) {
    auto answer = state_.http->send(public_page_request(std::move(url)));
    if (!answer || !is_success_status(answer->status))
      return {};
    return body_text(*answer);
  }

  // A folder already queued or read in this crawl (one listed under its own subfolder, say) and
  // an ID that is no Drive ID are not queued again.
  void discover(std::string id, std::string path) {
    if (!is_drive_id(id) || visited_.contains(id))
      return;
    // The path is copied, not moved, because the message on the next line still needs it.
    enqueue(std::move(id), path);
    progress(fmt::format("Discovered subfolder '{}'...", path));
  }

  void enqueue(std::string id, std::string path) {
    // Marked when queued, not when read, so a folder found twice before its turn is read once,
    // under the path found first. The insertion must come before the ID is moved away.
    visited_.insert(id);
    queue_.push_back({std::move(id), std::move(path)});
  }

  void add_file(CrawledItem item) {
    total_bytes_ = saturating_add(total_bytes_, item.size);
    items_.push_back(std::move(item));
  }

  void progress(std::string message) {
    emit_inspect_progress(app_, {.files_found = items_.size(),
                                 .folders_scanned = folders_,
                                 .current_folder = std::move(message),
                                 .total_bytes = total_bytes_});
  }

  const AppHandle& app_;
  AppState& state_;
  const std::string display_name_;

  std::deque<PendingFolder> queue_;
  std::unordered_set<std::string> visited_;
  std::vector<CrawledItem> items_;
  std::uint64_t folders_ = 0;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace

std::vector<CrawledItem> crawl_public_folder(const AppHandle& app, std::string_view folder_id,
                                             std::string_view display_name) {
  return PublicCrawl(app, folder_id, display_name).run();
}

}  // namespace vantoria
