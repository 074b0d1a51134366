/*
 * Answers the explorer's request for one page of items, and provides the token copy and session
 * check that go with it. The command resolves the folder's display name first, then sends one
 * query for either the folder's children or a name search, and turns the reply into a listing
 * through read_explorer_page. A failed name lookup only costs the name, while a failed listing
 * request ends the command with an error. Further pages are fetched by calling again with the
 * returned page token; nothing is remembered here in between.
 */
#include "drive/explorer_listing.h"

#include <array>

#include <fmt/format.h>

#include "auth/request_credentials.h"
#include "core/command_args.h"
#include "drive/drive_http.h"
#include "drive/drive_query.h"
#include "drive/drive_records_json.h"
#include "net/url_encoding.h"
#include "platform/ascii_text.h"
#include "platform/utf8_text.h"

namespace vantoria {

// The body search is case-sensitive and finds the words anywhere, so this is only for refused
// answers: in a successful listing, a file named "authError" would match too.
bool is_session_expired(long status, std::string_view body) {
  if (status == 401)
    return true;
  constexpr std::array<std::string_view, 4> kComplaints = {
      "UNAUTHENTICATED", "invalid authentication credentials", "Invalid Credentials", "authError"};
  for (const auto complaint : kComplaints) {
    if (body.find(complaint) != std::string_view::npos)
      return true;
  }
  return false;
}

std::expected<GoogleTokens, std::string> copy_stored_tokens(AppState& state) {
  auto data = state.state.read();
  if (!data->tokens)
    return std::unexpected(std::string(kDriveLoginRequired));
  // The copy is made while `data` still gives read access; afterwards callers can send requests
  // without it.
  return *data->tokens;
}

namespace {

constexpr std::string_view kRootFolderId = "root";

// The keys the reader uses: only these may not be given twice; any other key is ignored, repeated
// or not.
constexpr std::string_view kResponseKeys[] = {"files", "nextPageToken"};
constexpr std::string_view kItemKeys[] = {"id",          "name", "mimeType", "modifiedTime",
                                          "webViewLink", "size", "iconLink"};
// The empty path watches the top-level object, and `files[]` watches each element of its array.
constexpr WatchedKeys kListingKeys[] = {{"", kResponseKeys}, {"files[]", kItemKeys}};

// The result has two layers: the outer one fails on a wrong type, the inner one is empty for a
// missing key or a null. Callers have to check the outer layer before they open the inner one.
std::expected<std::optional<std::string>, std::string> optional_member(const Json& object,
                                                                       const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null())
    return std::nullopt;
  if (!it->is_string())
    return std::unexpected(fmt::format("invalid type for `{}`", key));
  return it->get<std::string>();
}

std::expected<DriveExplorerItem, std::string> read_raw_item(const Json& value) {
  if (!value.is_object())
    return std::unexpected("invalid type, expected a file resource");
  DriveExplorerItem item;
  const auto id = value.find("id");
  const auto name = value.find("name");
  if (id == value.end() || !id->is_string() || name == value.end() || !name->is_string())
    return std::unexpected("file resource without a text `id` and `name`");
  item.id = id->get<std::string>();
  item.name = name->get<std::string>();
  // Unlike the members read through optional_member, a null `mimeType` is an error. A missing one
  // leaves the type empty, and the item then counts as a file.
  if (const auto mime = value.find("mimeType"); mime != value.end()) {
    if (!mime->is_string())
      return std::unexpected("invalid type for `mimeType`");
    item.mime_type = mime->get<std::string>();
  }
  item.is_folder = item.mime_type == kDriveFolderMimeType;
  auto size = optional_member(value, "size");
  auto modified = optional_member(value, "modifiedTime");
  auto link = optional_member(value, "webViewLink");
  auto icon = optional_member(value, "iconLink");
  // All four members have been read by now; the first failed one in this order supplies the error.
  for (const auto* member : {&size, &modified, &link, &icon}) {
    if (!*member)
      return std::unexpected(member->error());
  }
  // The first star opens the checked result, the second the text inside it. A text that
  // parse_decimal_u64 cannot read leaves the size absent instead of rejecting the page.
  if (*size)
    item.size = parse_decimal_u64(**size);
  item.modified_time = std::move(*modified);
  item.web_view_link = std::move(*link);
  item.icon_link = std::move(*icon);
  return item;
}

// The folder's display name; every failure gives "Folder" and the listing goes on.
std::string folder_name(AppState& state, const std::string& base, std::string_view folder_id,
                        const GoogleTokens& tokens) {
  constexpr std::string_view kFallback = "Folder";
  if (folder_id == kRootFolderId)
    return "My Drive";
  // An ID that cannot stand in a path gets the fallback without a request. The listing still goes
  // out, because there the ID is part of the query text and not of the path.
  if (!is_drive_id(folder_id))
    return std::string(kFallback);
  net::Request request;
  request.url = base + "/" + net::percent_encode(folder_id) + "?fields=name";
  auto answer = state.http->send(apply_drive_auth(std::move(request), &tokens, state.endpoints));
  if (!answer)
    return std::string(kFallback);
  // The status is not checked. What counts is a text `name` at the top level, and the Drive's
  // error answers nest their details under `error`, so they end at the fallback.
  const Json document = parse_json_or_discarded(answer->body);
  if (document.is_object()) {
    if (const auto name = document.find("name"); name != document.end() && name->is_string())
      return name->get<std::string>();
  }
  return std::string(kFallback);
}

}  // namespace

std::expected<DriveExplorerListing, std::string> read_explorer_page(const Json& value) {
  if (!value.is_object())
    return std::unexpected("invalid type, expected a file list");
  DriveExplorerListing listing;
  if (const auto files = value.find("files"); files != value.end()) {
    // A null `files` is no array and rejects the page, whereas a null `nextPageToken` simply means
    // that there is no further page.
    if (!files->is_array())
      return std::unexpected("invalid type for `files`");
    listing.items.reserve(files->size());
    for (const auto& element : *files) {
      auto item = read_raw_item(element);
      if (!item)
        return std::unexpected(item.error());
      listing.items.push_back(std::move(*item));
    }
  }
  auto token = optional_member(value, "nextPageToken");
  if (!token)
    return std::unexpected(token.error());
  listing.next_page_token = std::move(*token);
  return listing;
}

CommandResult list_drive_explorer(const AppHandle& app, const CommandArgs& args) {
  const auto folder_id_arg = args.optional_text("folderId");
  const auto search_query = args.optional_text("searchQuery");
  const auto page_token = args.optional_text("pageToken");

  AppState& state = app.state();
  auto tokens = copy_stored_tokens(state);
  if (!tokens)
    return std::unexpected(std::move(tokens.error()));
  const std::string base = drive_files_endpoint(state.endpoints, &*tokens);
  const std::string folder_id = folder_id_arg.value_or(std::string(kRootFolderId));
  // The name is looked up for searches too, so a command can send two requests in turn; for "root"
  // the name is fixed and the lookup sends none.
  std::string name = folder_name(state, base, folder_id, *tokens);

  // Kept as a named string because `search` below is a view into it; a view of the temporary would
  // dangle.
  const std::string search_text = search_query.value_or("");
  // Any text left after trimming switches to a search by name, and the folder no longer limits the
  // result. With folder abc, the text it's gives: name contains 'it\'s' and trashed = false. A
  // blank text gives: 'abc' in parents and trashed = false.
  const std::string_view search = trim_unicode_space(search_text);
  // Both the backslash and the apostrophe are escaped in the user's text, so that a trailing
  // backslash cannot swallow the closing quote.
  const std::string q = search.empty() ? fmt::format("'{}' in parents and trashed = false",
                                                     escape_drive_query_literal(folder_id))
                                       : fmt::format("name contains '{}' and trashed = false",
                                                     escape_drive_query_literal(search));
  net::Request request;
  // The Drive returns only what `fields` names, so a key in kItemKeys has to be listed here as
  // well. Without `nextPageToken` in it, a folder of more than 100 items would seem to end after
  // its first page.
  request.url = fmt::format(
      "{}?q={}&fields=nextPageToken,files(id,name,mimeType,size,modifiedTime,webViewLink,iconLink)"
      "&orderBy=folder,name&pageSize=100",
      base, net::form_serialize_value(q));
  // An empty token is treated like a missing one and asks for the first page.
  if (page_token && !page_token->empty())
    request.url += "&pageToken=" + net::form_serialize_value(*page_token);
  request = apply_drive_auth(std::move(request), &*tokens, state.endpoints);

  auto answer = state.http->send(request);
  if (!answer) {
    return std::unexpected(fmt::format("Failed to list drive files: {}",
                                       describe_send_failure(request.url, answer.error())));
  }
  if (!is_success_status(answer->status)) {
    if (answer->status == 401)
      return std::unexpected(std::string(kSessionExpired));
    const std::string body = body_text(*answer);
    if (is_session_expired(answer->status, body))
      return std::unexpected(std::string(kSessionExpired));
    return std::unexpected(fmt::format("Drive API error: {}", body));
  }
  auto document = parse_json_refusing_repeats(answer->body, kListingKeys);
  // Parse errors and wrong member types meet in one result, and the text of either is replaced by
  // the same fixed message below.
  auto listing =
      document ? read_explorer_page(*document)
               : std::expected<DriveExplorerListing, std::string>(std::unexpect, document.error());
  if (!listing)
    return std::unexpected(fmt::format("Failed to parse Drive response: {}", kUndecodableBody));
  // The reply does not say which folder was asked for, so read_explorer_page leaves these two
  // members empty and they are filled in here.
  listing->current_folder_id = folder_id;
  listing->current_folder_name = std::move(name);
  return to_json_text(*listing, serialize_drive_explorer_listing);
}

}  // namespace vantoria
