/*
 * Finds, creates and lists Drive folders through the Drive v3 files endpoint.
 * get_or_create_drive_folder cleans the parent once, then gives the same name and parent to
 * search_folder and, if that finds nothing, to create_folder. list_drive_folders is independent of
 * them and makes a single request. Bodies are read by the parsers of drive_folder_item, and from
 * AppState the code uses just the endpoints and the HTTP client.
 */
#include "uploader/drive_folders.h"

#include <fmt/format.h>

#include "drive/drive_http.h"
#include "drive/drive_query.h"
#include "drive/drive_records.h"
#include "net/url_encoding.h"
#include "platform/utf8_text.h"

namespace vantoria {

namespace {

std::string files_endpoint(const AppState& state) {
  return state.endpoints.google_api + "/drive/v3/files";
}

// The Authorization header is the only one set here; create_folder adds its content type
// afterwards.
net::Request bearer_request(std::string method, std::string url, std::string_view access_token) {
  net::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", access_token)});
  return request;
}

// The HTTP client's words for a request that got no answer, without its address.
std::string send_failure_text(const net::Error& error) {
  return fmt::format("error sending request: {}", error.message);
}

// Both the name and the parent are outside text: escaping the backslash as well as the apostrophe
// keeps either from ending its literal and changing what the search asks.
std::string folder_search_expression(std::string_view name,
                                     const std::optional<std::string>& parent) {
  return fmt::format("name='{}' and '{}' in parents and mimeType='{}' and trashed=false",
                     escape_drive_query_literal(name),
                     parent ? escape_drive_query_literal(*parent) : "root", kDriveFolderMimeType);
}

// Transport failure, an error status, an unreadable body and an empty list all give the same empty
// result, because the caller's next step is the same for each.
std::optional<DriveFolderItem> search_folder(AppState& state, std::string_view access_token,
                                             std::string_view name,
                                             const std::optional<std::string>& parent) {
  // The expression is escaped twice for two readers: first as literals of the query language, then
  // as a form value for the URL. For the name Tom's without a parent, the expression begins
  // name='Tom\'s' and 'root' in parents, and its quotes, spaces and equals signs are encoded after
  // that.
  const std::string url =
      fmt::format("{}?q={}&fields={}", files_endpoint(state),
                  net::form_serialize_value(folder_search_expression(name, parent)),
                  net::form_serialize_value("files(id,name)"));
  auto answer = state.http->send(bearer_request("GET", url, access_token));
  if (!answer || !is_success_status(answer->status))
    return std::nullopt;
  auto folders = parse_drive_folder_list(answer->body);
  if (!folders || folders->empty())
    return std::nullopt;
  return std::move(folders->front());
}

std::expected<DriveFolderItem, std::string> create_folder(
    AppState& state, std::string_view access_token, std::string_view name,
    const std::optional<std::string>& parent) {
  net::Request request = bearer_request("POST", files_endpoint(state), access_token);
  request.headers.push_back({"Content-Type", "application/json"});
  // The writer fills request.body directly, so the object must be closed before the request is
  // sent.
  JsonWriter body(request.body);
  body.begin_object().field("mimeType", kDriveFolderMimeType).field("name", name);
  // Without a parent the member is left out, and Drive then puts the folder in the root, the same
  // place the search looked.
  if (parent)
    body.key("parents").begin_array().string(*parent).end_array();
  body.end_object();

  auto answer = state.http->send(request);
  if (!answer) {
    return std::unexpected(
        fmt::format("Failed to create folder '{}': {}", name, send_failure_text(answer.error())));
  }
  // An error status is reported with Drive's own answer body, while a send failure has no body and
  // uses the client's message.
  if (!is_success_status(answer->status))
    return std::unexpected(
        fmt::format("Failed to create folder '{}': {}", name, body_text(*answer)));
  // The parser's detailed message is replaced by a fixed text, so callers do not see which field
  // was wrong.
  auto created = parse_drive_folder_item(answer->body);
  if (!created)
    return std::unexpected(
        fmt::format("Failed to parse created folder response: {}", kUndecodableBody));
  return std::move(*created);
}

}  // namespace

std::expected<DriveFolderItem, std::string> get_or_create_drive_folder(
    AppState& state, std::string_view access_token, std::string_view name,
    const std::optional<std::string>& parent) {
  // A parent of only white space counts as none: "  " trims to nothing and leaves this empty, so
  // both requests mean the root. The name is passed on untrimmed.
  std::optional<std::string> trimmed_parent;
  if (parent) {
    const std::string_view trimmed = trim_unicode_space(*parent);
    if (!trimmed.empty())
      trimmed_parent = std::string(trimmed);
  }
  if (auto found = search_folder(state, access_token, name, trimmed_parent))
    return std::move(*found);
  return create_folder(state, access_token, name, trimmed_parent);
}

std::expected<std::vector<DriveFolderItem>, std::string> list_drive_folders(
    AppState& state, std::string_view access_token) {
  // The spaces and apostrophes as a URL parser would percent-encode them in a query.
  const std::string url = files_endpoint(state) +
                          "?q=mimeType=%27application/vnd.google-apps.folder%27%20and%20"
                          "trashed=false&fields=files(id,name)&pageSize=100&orderBy=name";
  auto answer = state.http->send(bearer_request("GET", url, access_token));
  if (!answer) {
    return std::unexpected(
        fmt::format("Failed to fetch Drive folders: {}", send_failure_text(answer.error())));
  }
  // Unlike the search, a failure here is returned, so the caller can tell an error from a Drive
  // without folders.
  if (!is_success_status(answer->status)) {
    return std::unexpected(
        fmt::format("Google Drive returned error listing folders: {}", body_text(*answer)));
  }
  auto folders = parse_drive_folder_list(answer->body);
  if (!folders)
    return std::unexpected(fmt::format("Failed to parse Drive folders: {}", kUndecodableBody));
  return std::move(*folders);
}

}  // namespace vantoria
