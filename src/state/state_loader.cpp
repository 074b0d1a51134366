#include "state/state_loader.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/data_protection.h"
#include "platform/known_folders.h"
#include "platform/utf8_text.h"
#include "state/state_file.h"
#include "state/stored_member.h"

namespace vantoria {

namespace {

const Json* member(const Json& document, std::string_view key) {
  if (!document.is_object())
    return nullptr;
  const auto it = document.find(key);
  if (it == document.end() || it->is_null())
    return nullptr;
  return &*it;
}

// Turns a protected string member back into plain text in place; false when it cannot be opened,
// which makes the record unreadable (a file copied from another account signs nobody in).
bool reveal_member(Json& record, std::string_view key, SecretProtector& secrets) {
  if (!record.is_object())
    return true;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string())
    return true;
  const auto& stored = it->get_ref<const std::string&>();
  if (!SecretProtector::is_protected(stored))
    return true;
  auto plain = secrets.reveal(stored);
  if (!plain)
    return false;
  *it = std::move(*plain);
  return true;
}

bool is_blank(std::string_view text) {
  return trim_unicode_space(text).empty();
}

std::optional<std::uint64_t> clamped_limit(const Json* value) {
  if (!value)
    return std::nullopt;
  auto n = read_unsigned(*value);
  if (!n)
    return std::nullopt;
  if (*n == 0)
    return 1;
  return std::min<std::uint64_t>(*n, 40);
}

template <class Task>
void pause_interrupted(std::vector<Task>& tasks, TaskStatus running) {
  for (auto& task : tasks) {
    task.speed = 0;
    if (task.status == TaskStatus::queued || task.status == running)
      task.status = TaskStatus::paused;
  }
}

}  // namespace

void load_task_lists(StateData& data, const Json& document) {
  if (const Json* v = member(document, "downloads")) {
    if (auto list = read_download_task_list(*v)) {
      data.downloads = std::move(*list);
      pause_interrupted(data.downloads, TaskStatus::downloading);
    }
  }
  if (document.is_object())
    read_waiting_moves(data.finished, document);
  if (const Json* v = member(document, "uploads")) {
    if (auto list = read_upload_task_list(*v)) {
      data.uploads = std::move(*list);
      pause_interrupted(data.uploads, TaskStatus::uploading);
    }
  }
  if (auto limit = clamped_limit(member(document, "max_concurrent_downloads"))) {
    data.max_concurrent_downloads = *limit;
  }
  if (auto limit = clamped_limit(member(document, "max_concurrent_uploads"))) {
    data.max_concurrent_uploads = *limit;
  }
}

void load_state_from_text(AppState& app, std::string_view text) {
  if (!is_valid_utf8(text))
    return;
  auto parsed = parse_json(text);
  if (!parsed)
    return;
  Json document = std::move(*parsed);

  // Secrets are opened before the lock: opening may ask the keyring.
  Json config = document.is_object() && document.contains("config") ? document["config"] : Json();
  Json tokens = document.is_object() && document.contains("tokens") ? document["tokens"] : Json();
  const bool config_open = reveal_member(config, "client_secret", *app.secrets);
  const bool tokens_open = reveal_member(tokens, "access_token", *app.secrets) &&
                           reveal_member(tokens, "refresh_token", *app.secrets) &&
                           reveal_member(tokens, "cookies", *app.secrets);

  auto guard = app.state.try_write();
  if (!guard)
    return;
  StateData& data = **guard;

  // Values sealed with a key this run cannot reach are kept as stored, never replaced by defaults.
  const auto as_stored = [&](std::string_view key) {
    return stored_member_text(text, key).value_or("null");
  };
  if (!config_open)
    data.unopened.config = as_stored("config");
  if (config_open && !config.is_null()) {
    if (auto c = read_google_auth_config(config))
      data.config = std::move(*c);
  }
  if (is_blank(data.config.client_id))
    data.config = default_auth_config();
  if (!tokens_open) {
    data.unopened.tokens = as_stored("tokens");
    if (member(document, "user"))
      data.unopened.user = as_stored("user");
  }
  if (tokens_open && !tokens.is_null()) {
    if (auto t = read_google_tokens(tokens))
      data.tokens = std::move(*t);
  }
  if (const Json* v = member(document, "user"); v && tokens_open) {
    if (auto u = read_google_user(*v))
      data.user = std::move(*u);
  }
  load_task_lists(data, document);
}

void load_state(AppState& app) {
  const auto path = app.state_file_path ? app.state_file_path() : get_state_file_path();
  if (!path)
    return;
  // Another user could have put any tasks there; every save names the folder.
  if (foreign_folder_problem(path->parent_path()))
    return;
  std::ifstream in(*path, std::ios::binary);
  if (!in)
    return;
  // Copied a buffer at a time: a long queue's file is megabytes, and a character at a time took
  // five times as long.
  std::ostringstream read;
  read << in.rdbuf();
  if (in.bad())
    return;
  load_state_from_text(app, std::move(read).str());
  // A key that others could read (or a change of key cut short) is replaced by one save now: a
  // run that saves nothing would leave the next start sealing with it.
  if (app.secrets->key_change_due()) {
    if (auto saved = save_state(app); !saved)
      fmt::print(stderr, "{}\n", saved.error());
  }
}

}  // namespace vantoria
