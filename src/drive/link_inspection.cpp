/*
 * Resolves pasted text to an item ID, looks up that item's metadata and, for a folder, crawls
 * below it and adds up the file sizes. Tokens are copied out of the shared state under its read
 * lock, so the lookup and the crawl work on a copy and no request waits inside those lock scopes.
 * A refresh replaces that copy, which is how the crawl gets the new access token. A failing step
 * ends the command with its error, and progress messages go out before the lookup and the crawl.
 */
#include "drive/link_inspection.h"

#include <fmt/format.h>

#include "auth/token_refresh.h"
#include "core/command_args.h"
#include "drive/drive_query.h"
#include "drive/drive_records_json.h"
#include "drive/file_metadata.h"
#include "drive/folder_crawl.h"
#include "drive/inspect_progress.h"
#include "drive/link_parsing.h"
#include "platform/local_names.h"
#include "platform/utf8_text.h"

namespace vantoria {

namespace {

void emit_own_progress(const AppHandle& app, std::string message) {
  emit_inspect_progress(app, {.files_found = 0,
                              .folders_scanned = 1,
                              .current_folder = std::move(message),
                              .total_bytes = 0});
}

// Refreshes the stored access token without the token-refresh lock, and keeps the new tokens only
// when nobody signed out, signed in or refreshed meanwhile. Answers the new tokens.
std::expected<GoogleTokens, std::string> refresh_for_inspection(AppState& state) {
  std::string access_token;
  std::optional<std::string> refresh_token;
  GoogleAuthConfig config;
  {
    // Tokens and configuration are read under one lock so that they belong to the same moment; the
    // scope ends before the network request.
    auto data = state.state.read();
    if (data->tokens) {
      access_token = data->tokens->access_token;
      refresh_token = data->tokens->refresh_token;
    }
    config = data->config;
  }
  // Signed out, or signed in without a refresh token: there is nothing to send, so the answer is
  // the same as for a refused token.
  if (!refresh_token)
    return std::unexpected(std::string(kUnauthorizedCode));
  // A client ID of nothing but white space counts as not set.
  const std::string client_id = trim_unicode_space(config.client_id).empty()
                                    ? default_auth_config().client_id
                                    : config.client_id;
  auto fresh =
      refresh_access_token(state.endpoints, client_id, config.client_secret, *refresh_token);
  if (!fresh)
    return std::unexpected(std::string(kUnauthorizedCode));
  // The access token copied before the request goes along, because the stored one may have been
  // replaced while the refresh ran.
  auto stored = store_refreshed_tokens(state, access_token, *fresh);
  if (!stored)
    return std::unexpected(std::move(stored.error()));
  if (*stored == RefreshStore::sign_in_changed)
    return std::unexpected(std::string(kUnauthorizedCode));
  return std::move(*fresh);
}

}  // namespace

CommandResult inspect_drive_link(const AppHandle& app, const CommandArgs& args) {
  const std::string link = args.text("link");
  const auto id = parse_drive_link_id(link);
  if (!id)
    return std::unexpected(std::string(kUnparsableLinkError));
  emit_own_progress(app, "Connecting to Google Drive API...");

  AppState& state = app.state();
  std::optional<GoogleTokens> tokens;
  {
    auto data = state.state.read();
    tokens = data->tokens;
  }

  auto metadata = fetch_file_metadata(state, *id, tokens ? &*tokens : nullptr);
  // Only an authorization failure is worth a refresh; other errors fall through to the return
  // below.
  if (!metadata && metadata.error() == kUnauthorizedCode) {
    auto fresh = refresh_for_inspection(state);
    if (!fresh)
      return std::unexpected(std::move(fresh.error()));
    tokens = std::move(*fresh);
    metadata = fetch_file_metadata(state, *id, &*tokens);
  }
  if (!metadata)
    return std::unexpected(std::move(metadata.error()));

  DriveLinkInfo info;
  // An item without a MIME type is treated as a file, so its folder list stays empty.
  info.is_folder = metadata->mime_type && *metadata->mime_type == kDriveFolderMimeType;
  if (info.is_folder) {
    emit_own_progress(app, fmt::format("Scanning package '{}'...", metadata->name));
    auto items = list_drive_folder_recursive(app, *id, metadata->name, tokens ? &*tokens : nullptr);
    if (!items)
      return std::unexpected(std::move(items.error()));
    info.folder_items = std::move(*items);
    for (const auto& item : info.folder_items)
      info.total_folder_size = saturating_add(info.total_folder_size, item.size);
  }
  // Shortened as the explorer's downloads are: a folder's name becomes the package's base folder.
  info.local_name = local_file_name(metadata->name);
  // Moved last, because the folder test, the messages and the local name above still read the
  // metadata.
  info.metadata = std::move(*metadata);
  return to_json_text(info, serialize_drive_link_info);
}

}  // namespace vantoria
