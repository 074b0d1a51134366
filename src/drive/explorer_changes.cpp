/*
 * Creates Drive folders and moves Drive items to the trash, one request per command. Both commands
 * read their arguments, copy the stored tokens, and end with the login error if there are none;
 * then they build a JSON request, add the credentials and send it. Working on a copy of the tokens
 * means the state is not locked while the request runs. A failed send and a refused status each
 * become an error text, and refusal_text decides whether a refusal is shown as an expired session
 * or with the Drive's own body.
 */
#include "drive/explorer_changes.h"

#include <chrono>

#include <fmt/format.h>

#include "auth/request_credentials.h"
#include "core/command_args.h"
#include "drive/drive_http.h"
#include "drive/drive_query.h"
#include "drive/drive_records_json.h"
#include "drive/explorer_listing.h"
#include "net/url_encoding.h"
#include "platform/time_text.h"
#include "platform/utf8_text.h"

namespace vantoria {

namespace {

// The refusal text of a failed change: expired session, or `prefix` with the whole body.
std::string refusal_text(const net::Response& answer, std::string_view prefix) {
  // A 401 is settled by its status, before the body is turned into text. Other refusals are
  // searched for the Drive's complaints, so a 403 whose body contains "authError" is also reported
  // as an expired session.
  if (answer.status == 401)
    return std::string(kSessionExpired);
  const std::string body = body_text(answer);
  if (is_session_expired(answer.status, body))
    return std::string(kSessionExpired);
  return fmt::format("{}{}", prefix, body);
}

// Only the keys the reader uses may not be given twice.
constexpr std::string_view kCreatedKeys[] = {"id", "name", "mimeType"};
constexpr WatchedKeys kCreatedAnswer[] = {{"", kCreatedKeys}};

// The Drive's answer to a creation: `id` and `name` texts, `mimeType` a text when present.
std::optional<DriveExplorerItem> read_created(const std::string& body) {
  // Unparsable text, a watched key given twice and a document that is no object all end as
  // nullopt; the caller has one message for them.
  auto document = parse_json_refusing_repeats(body, kCreatedAnswer);
  if (!document || !document->is_object())
    return std::nullopt;
  const auto id = document->find("id");
  const auto name = document->find("name");
  const auto mime = document->find("mimeType");
  if (id == document->end() || !id->is_string() || name == document->end() || !name->is_string())
    return std::nullopt;
  // Only a missing `mimeType` is tolerated, and becomes an empty text; a null one rejects the
  // answer.
  if (mime != document->end() && !mime->is_string())
    return std::nullopt;
  // The row is filled in without asking the Drive again: `is_folder` is set because a folder was
  // requested, and the modified time is this machine's clock. Size and links stay absent and are
  // written as null.
  return DriveExplorerItem{
      .id = id->get<std::string>(),
      .name = name->get<std::string>(),
      .mime_type = mime != document->end() ? mime->get<std::string>() : std::string(),
      .is_folder = true,
      .modified_time = rfc3339_utc(std::chrono::system_clock::now()),
  };
}

}  // namespace

CommandResult create_drive_explorer_folder(const AppHandle& app, const CommandArgs& args) {
  const auto parent_id = args.optional_text("parentId");
  const std::string folder_name = args.text("folderName");

  AppState& state = app.state();
  auto tokens = copy_stored_tokens(state);
  if (!tokens)
    return std::unexpected(std::move(tokens.error()));

  // Keys in sorted order: mimeType, name, parents.
  std::string body;
  JsonWriter out(body);
  out.begin_object().field("mimeType", kDriveFolderMimeType).field("name", folder_name);
  // Without `parents` the Drive puts the folder in the root, so a missing, blank or "root" parent
  // adds no member. The comparison comes before the trimming: " root " differs from "root", is
  // trimmed, and goes out as parents ["root"].
  if (parent_id && *parent_id != "root") {
    const std::string_view trimmed = trim_unicode_space(*parent_id);
    if (!trimmed.empty())
      out.key("parents").begin_array().string(trimmed).end_array();
  }
  out.end_object();

  net::Request request;
  request.method = "POST";
  request.url = drive_files_endpoint(state.endpoints, &*tokens);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  request = apply_drive_auth(std::move(request), &*tokens, state.endpoints);
  // The request is not moved into the call, because its URL is needed again for the failure text.
  auto answer = state.http->send(request);
  if (!answer) {
    return std::unexpected(fmt::format("Failed to create folder: {}",
                                       describe_send_failure(request.url, answer.error())));
  }
  if (!is_success_status(answer->status))
    return std::unexpected(refusal_text(*answer, "Google Drive error: "));
  // The status has already reported success, so an error from here on means that the answer could
  // not be read, not that the folder was not created.
  auto created = read_created(answer->body);
  if (!created)
    return std::unexpected(fmt::format("Failed to parse created folder: {}", kUndecodableBody));
  return to_json_text(*created, serialize_drive_explorer_item);
}

CommandResult trash_drive_explorer_item(const AppHandle& app, const CommandArgs& args) {
  const std::string item_id = args.text("itemId");

  AppState& state = app.state();
  auto tokens = copy_stored_tokens(state);
  if (!tokens)
    return std::unexpected(std::move(tokens.error()));
  // "." and ".." would name the files collection (or the API) itself once in the path.
  if (!is_drive_id(item_id))
    return std::unexpected(
        fmt::format("Failed to trash item: not a Google Drive ID: \"{}\"", item_id));

  net::Request request;
  request.method = "PATCH";
  request.url =
      drive_files_endpoint(state.endpoints, &*tokens) + "/" + net::percent_encode(item_id);
  request.headers.push_back({"Content-Type", "application/json"});
  // A PATCH changes only the members it names, so the item's other metadata stays as it is.
  request.body = R"({"trashed":true})";
  request = apply_drive_auth(std::move(request), &*tokens, state.endpoints);
  auto answer = state.http->send(request);
  if (!answer) {
    return std::unexpected(fmt::format("Failed to trash item: {}",
                                       describe_send_failure(request.url, answer.error())));
  }
  if (!is_success_status(answer->status))
    return std::unexpected(refusal_text(*answer, "Drive error trashing file: "));
  // The command's answer is the JSON text for null; the body of a successful reply is not looked
  // at.
  return "null";
}

}  // namespace vantoria
