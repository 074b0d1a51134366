/*
 * Converts the records to JSON text and back. Writing goes straight into a JsonWriter, in two
 * forms for tasks: the front end's, and the state file's with extra members that only a restart
 * needs. Reading goes through FieldReader, which takes a record as an object or as an array of
 * values, remembers the first fault and lets the remaining getters return fillers; finish() then
 * yields either the record or that fault. The name tables tie the two ways together, as their
 * positions are the indexes the read functions pass.
 */
#include "state/records_json.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace vantoria {

// ---- writing ----

void serialize_task_status_field(JsonWriter& out, TaskStatus status) {
  out.field("status", task_status_name(status));
}

void serialize_google_auth_config(JsonWriter& out, const GoogleAuthConfig& config) {
  out.begin_object()
      .field("client_id", config.client_id)
      .field("client_secret", config.client_secret)
      .end_object();
}

void serialize_google_user(JsonWriter& out, const GoogleUser& user) {
  out.begin_object()
      .field("id", user.id)
      .field("email", user.email)
      .field("name", user.name)
      .field("picture", user.picture)
      .field("auth_method", user.auth_method)
      .end_object();
}

void serialize_google_tokens(JsonWriter& out, const GoogleTokens& tokens) {
  out.begin_object()
      .field("access_token", tokens.access_token)
      .field("refresh_token", tokens.refresh_token);
  // field() has no form for an optional number, so key and value are written apart. An unset value
  // is written as null, not left out.
  out.key("expires_in").optional_number(tokens.expires_in);
  out.field("token_type", tokens.token_type).field("cookies", tokens.cookies).end_object();
}

namespace {

// Leaves the object open, so each caller must end it, after adding members of its own if it has
// any. `partial_left` is left out on purpose: it holds for this run only.
void write_download_fields(JsonWriter& out, const DownloadTask& t) {
  out.begin_object()
      .field("id", t.id)
      .field("file_id", t.file_id)
      .field("name", t.name)
      .field("folder_name", t.folder_name)
      .field("package_id", t.package_id)
      .field("total_bytes", t.total_bytes)
      .field("downloaded_bytes", t.downloaded_bytes)
      .field("speed", t.speed);
  serialize_task_status_field(out, t.status);
  out.field("destination_path", t.destination_path)
      .field("error_message", t.error_message)
      .field("created_at", t.created_at);
}

}  // namespace

void serialize_download_task(JsonWriter& out, const DownloadTask& t) {
  write_download_fields(out, t);
  out.end_object();
}

namespace {

// The 14 members every upload record has, left open for what only the state file adds.
void write_upload_fields(JsonWriter& out, const UploadTask& t) {
  out.begin_object()
      .field("id", t.id)
      .field("name", t.name)
      .field("file_path", t.file_path)
      .field("total_bytes", t.total_bytes)
      .field("uploaded_bytes", t.uploaded_bytes)
      .field("speed", t.speed);
  serialize_task_status_field(out, t.status);
  out.field("session_url", t.session_url)
      .field("account_email", t.account_email)
      .field("folder_id", t.folder_id)
      .field("folder_name", t.folder_name)
      .field("package_id", t.package_id)
      .field("error_message", t.error_message)
      .field("created_at", t.created_at);
}

void serialize_file_version(JsonWriter& out, const FileVersion& version) {
  out.begin_object().field("size", version.size);
  // Seconds go through signed_number because field() takes numbers as unsigned only: -1 would be
  // converted silently and written as 18446744073709551615.
  out.key("modified_seconds").signed_number(version.modified_seconds);
  out.field("modified_nanoseconds", version.modified_nanoseconds).field("inode", version.inode);
  out.key("changed_seconds").signed_number(version.changed_seconds);
  out.field("changed_nanoseconds", version.changed_nanoseconds).end_object();
}

}  // namespace

void serialize_upload_task(JsonWriter& out, const UploadTask& t) {
  write_upload_fields(out, t);
  out.end_object();
}

// Unlike the optional members of the common part, which are written as null when unset, the
// additions here are left out altogether. The reader treats a missing addition and a null one
// alike.
void serialize_stored_upload_task(JsonWriter& out, const UploadTask& t) {
  write_upload_fields(out, t);
  // A version saved without its change time is written again as it was read.
  if (t.file_version && t.file_version->change_time_known) {
    out.key("file_version");
    serialize_file_version(out, t.file_version->version);
  } else if (t.file_version) {
    // The older form keeps its own key, so that the next load again knows the change time is
    // missing. `device` is written as 0 because the reader requires the member, though it drops
    // the value.
    const FileVersion& v = t.file_version->version;
    out.key("file_identity").begin_object().field("size", v.size);
    out.key("modified_seconds").signed_number(v.modified_seconds);
    out.field("modified_nanoseconds", v.modified_nanoseconds)
        .field("device", std::uint64_t{0})
        .field("inode", v.inode)
        .end_object();
  }
  if (t.sent_bytes) {
    // The flag is written with boolean(), since a bool given to field() would convert to the
    // unsigned overload and come out as 1 or 0, which the reader refuses as no boolean.
    out.key("sent_bytes")
        .begin_object()
        .field("length", t.sent_bytes->length)
        .field("xxh3_128", t.sent_bytes->hash)
        .key("version_settled")
        .boolean(t.sent_bytes->version_settled)
        .end_object();
  }
  // The resolved path only where it is not the path itself, as it is for most: a save of the
  // whole list writes every record.
  if (t.queued_file) {
    out.key("queued_file").begin_object();
    if (t.queued_file->resolved_path != t.file_path)
      out.field("resolved_path", t.queued_file->resolved_path);
    // The owner is written even where the path is left out: the reader can fall back to
    // `file_path` for the path but has nothing to put in place of the owner.
    out.field("owner", std::uint64_t{t.queued_file->owner}).end_object();
  }
  if (t.sent_proof) {
    out.key("sent_proof")
        .begin_object()
        .field("from", t.sent_proof->from)
        .field("step", t.sent_proof->step)
        .field("xxh3_128", t.sent_proof->hashes)
        .end_object();
  }
  out.end_object();
}

void serialize_download_task_list(JsonWriter& out, const std::vector<DownloadTask>& tasks) {
  // The commas between records come from the writer: each record's end_object() leaves a comma
  // due, which the next begin_object() writes. An empty list gives [].
  out.begin_array();
  for (const auto& task : tasks)
    serialize_download_task(out, task);
  out.end_array();
}

void serialize_stored_download_task_list(JsonWriter& out, const std::vector<DownloadTask>& tasks) {
  out.begin_array();
  for (const auto& task : tasks) {
    write_download_fields(out, task);
    // Written for false as well as true. The reader takes a missing key as true, so leaving out a
    // false would turn an unconfirmed size into a confirmed one at the next load.
    out.key("size_confirmed").boolean(task.size_confirmed).end_object();
  }
  out.end_array();
}

void serialize_upload_task_list(JsonWriter& out, const std::vector<UploadTask>& tasks) {
  out.begin_array();
  for (const auto& task : tasks)
    serialize_upload_task(out, task);
  out.end_array();
}

void serialize_stored_upload_task_list(JsonWriter& out, const std::vector<UploadTask>& tasks) {
  out.begin_array();
  // The stored form, with what a later run needs to go on with a session;
  // serialize_upload_task_list would lose it.
  for (const auto& task : tasks)
    serialize_stored_upload_task(out, task);
  out.end_array();
}

std::string serialize_download_tasks_response(std::vector<DownloadTask> tasks) {
  std::string text;
  // The writer only refers to `text`, so the string is declared first and outlives it. Nothing is
  // held back in the writer: the text is complete once the last call returns.
  JsonWriter out(text);
  serialize_download_task_list(out, tasks);
  return text;
}

std::string serialize_download_task_response(const DownloadTask& task) {
  std::string text;
  JsonWriter out(text);
  serialize_download_task(out, task);
  return text;
}

std::string serialize_upload_task_response(const UploadTask& task) {
  std::string text;
  JsonWriter out(text);
  // The front end's form: `session_url` is part of it, but the file version, the sent bytes, their
  // proof and the queued file are not.
  serialize_upload_task(out, task);
  return text;
}

DownloadTask clone_download_task(const DownloadTask& task) {
  // A plain copy, so it keeps `partial_left` too, which a trip through JSON would lose.
  return task;
}
UploadTask clone_upload_task(const UploadTask& task) {
  return task;
}

// ---- reading ----

std::string describe_json_value(const Json& value) {
  // Names a value for the error messages below. Scalars are shown with their content, containers
  // by kind only, so that a message does not carry a whole document.
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      // dump() shows the number as JSON would write it.
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      // dump() adds the quotation marks and escapes, and -1 keeps it on one line. With the replace
      // handler invalid UTF-8 is substituted; the default handler would throw while an error is
      // being reported.
      return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Binary and discarded values, which have no JSON text form.
    default:
      return "value";
  }
}

std::expected<std::uint64_t, std::string> read_unsigned(const Json& value) {
  // The parser stores whole numbers without a minus sign as unsigned, so this is the usual way
  // out. The signed branch gives -5 a message about its value rather than its type, and accepts a
  // non-negative number that code stored as signed. Nothing is converted: 1.0 and "7" are both
  // refused as the wrong type.
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0)
      return static_cast<std::uint64_t>(n);
    return std::unexpected(
        fmt::format("invalid value: {}, expected u64", describe_json_value(value)));
  }
  return std::unexpected(fmt::format("invalid type: {}, expected u64", describe_json_value(value)));
}

std::expected<TaskStatus, std::string> deserialize_task_status(const Json& value) {
  auto by_name = [](std::string_view name) -> std::expected<TaskStatus, std::string> {
    if (auto status = task_status_from_name(name))
      return *status;
    return std::unexpected(fmt::format(
        "unknown variant `{}`, expected one of `queued`, `downloading`, `uploading`, `paused`, "
        "`completed`, `failed`, `cancelled`",
        name));
  };
  if (value.is_string())
    return by_name(value.get_ref<const std::string&>());
  // A status may also come as an object with one member whose key is the name and whose value is
  // null: {"paused": null} reads as "paused". {"paused": 1}, an empty object and one with two
  // members are refused.
  if (value.is_object()) {
    if (value.size() != 1)
      return std::unexpected("invalid type: map, expected a single variant");
    const auto member = value.begin();
    if (!member.value().is_null()) {
      return std::unexpected(fmt::format("invalid type: {}, expected unit variant",
                                         describe_json_value(member.value())));
    }
    return by_name(member.key());
  }
  return std::unexpected(
      fmt::format("invalid type: {}, expected enum TaskStatus", describe_json_value(value)));
}

namespace {

// Reads the fields of one record from either its object form (by key) or its array form (by
// position); each getter reports the first fault, naming the field.
class FieldReader {
 public:
  // Keeps a reference to the value and a view of the names, so both must outlive the reader. An
  // array must have exactly as many elements as there are names, which lets the getters index it
  // by position. A fault found here makes each later getter return its filler without looking at
  // the value.
  FieldReader(const Json& value, std::string_view record, std::span<const std::string_view> names)
      : value_(value), names_(names) {
    if (value.is_array()) {
      if (value.size() != names.size()) {
        fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                         record, names.size()));
      }
    } else if (!value.is_object()) {
      fail(fmt::format("invalid type: {}, expected struct {}", describe_json_value(value), record));
    }
  }

  [[nodiscard]] bool ok() const { return !error_; }
  // Call only when ok() is false; otherwise there is no message to refer to.
  [[nodiscard]] const std::string& error() const { return *error_; }

  // The getters do not stop their caller at a fault: they note it and return a filler, here an
  // empty string. A filler looks like real data, so a record must go through finish() before it is
  // used.
  std::string text(std::size_t i) {
    const Json* v = required(i);
    if (!v)
      return {};
    return as_text(i, *v);
  }

  std::optional<std::string> optional_text(std::size_t i) {
    const Json* v = member(i);
    // Missing and null both mean unset, since the array form can mark an unset field only by null.
    // A value of another type is still a fault, not an unset field.
    if (!v || v->is_null())
      return std::nullopt;
    return as_text(i, *v);
  }

  std::uint64_t number(std::size_t i) {
    const Json* v = required(i);
    if (!v)
      return 0;
    return as_number(i, *v);
  }

  std::optional<std::uint64_t> optional_number(std::size_t i) {
    const Json* v = member(i);
    if (!v || v->is_null())
      return std::nullopt;
    return as_number(i, *v);
  }

  std::int64_t signed_number(std::size_t i) {
    const Json* v = required(i);
    if (!v)
      return 0;
    // nlohmann's is_number_integer() is true for unsigned numbers too, so the two kinds are told
    // apart. Unsigned values pass up to 9223372036854775807; the next one fails both tests and is
    // refused, where a plain get() would wrap it to a negative number.
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(v->get<std::uint64_t>());
    if (v->is_number_integer() && !v->is_number_unsigned())
      return v->get<std::int64_t>();
    fail(fmt::format("invalid type: {}, expected i64 for field `{}`", describe_json_value(*v),
                     names_[i]));
    return 0;
  }

  bool boolean(std::size_t i) {
    const Json* v = required(i);
    if (!v)
      return false;
    if (!v->is_boolean()) {
      fail(fmt::format("invalid type: {}, expected a boolean for field `{}`",
                       describe_json_value(*v), names_[i]));
      return false;
    }
    return v->get<bool>();
  }

  // A member that only the object form has: what the state file keeps beside a record's fields.
  template <class T, class Read>
  std::optional<T> optional_addition(std::string_view key, Read read) {
    // Looked up by key and not through the name table, so the array form never has additions and
    // its required length does not change when one is introduced. After an earlier fault `read` is
    // not called at all.
    if (error_ || !value_.is_object())
      return std::nullopt;
    const auto it = value_.find(key);
    if (it == value_.end() || it->is_null())
      return std::nullopt;
    auto record = read(*it);
    if (!record) {
      // The inner message is kept and the outer key added: a `sent_proof` holding only "from"
      // gives "missing field `step` for field `sent_proof`".
      fail(fmt::format("{} for field `{}`", record.error(), key));
      return std::nullopt;
    }
    return std::move(*record);
  }

  TaskStatus status(std::size_t i) {
    const Json* v = required(i);
    if (!v)
      return TaskStatus::queued;
    auto status = deserialize_task_status(*v);
    if (!status) {
      // The filler `queued` is dropped by finish() along with the rest of the record.
      fail(fmt::format("{} for field `{}`", status.error(), names_[i]));
      return TaskStatus::queued;
    }
    return *status;
  }

 private:
  const Json* member(std::size_t i) const {
    // Acting as if the field were absent keeps the first fault the one reported, and spares the
    // getters a check of their own.
    if (error_)
      return nullptr;
    if (value_.is_array())
      return i < value_.size() ? &value_[i] : nullptr;
    const auto it = value_.find(names_[i]);
    return it == value_.end() ? nullptr : &*it;
  }

  const Json* required(std::size_t i) {
    const Json* v = member(i);
    // member() also returns null after an earlier fault, which must not be reported as a missing
    // field. A member that is there but null is not missing: it goes on to the type check and is
    // refused as "invalid type: null".
    if (!v && !error_)
      fail(fmt::format("missing field `{}`", names_[i]));
    return v;
  }

  std::string as_text(std::size_t i, const Json& v) {
    if (!v.is_string()) {
      fail(fmt::format("invalid type: {}, expected a string for field `{}`", describe_json_value(v),
                       names_[i]));
      return {};
    }
    return v.get<std::string>();
  }

  std::uint64_t as_number(std::size_t i, const Json& v) {
    auto n = read_unsigned(v);
    if (!n) {
      fail(fmt::format("{} for field `{}`", n.error(), names_[i]));
      return 0;
    }
    return *n;
  }

  void fail(std::string message) {
    if (!error_)
      error_ = std::move(message);
  }

  const Json& value_;
  std::span<const std::string_view> names_;
  std::optional<std::string> error_;
};

// The position of a name in these tables is the index the read functions use, and also its place
// in the array form. Moving a name therefore means changing the matching read function, and adding
// one makes arrays of the former length unreadable.
constexpr std::array<std::string_view, 2> kConfigFields = {"client_id", "client_secret"};
constexpr std::array<std::string_view, 5> kTokenFields = {"access_token", "refresh_token",
                                                          "expires_in", "token_type", "cookies"};
constexpr std::array<std::string_view, 5> kUserFields = {"id", "email", "name", "picture",
                                                         "auth_method"};
// `size_confirmed` is not listed: it is read as an addition, so records without it, in either
// form, stay readable.
constexpr std::array<std::string_view, 12> kDownloadFields = {"id",
                                                              "file_id",
                                                              "name",
                                                              "folder_name",
                                                              "package_id",
                                                              "total_bytes",
                                                              "downloaded_bytes",
                                                              "speed",
                                                              "status",
                                                              "destination_path",
                                                              "error_message",
                                                              "created_at"};
constexpr std::array<std::string_view, 14> kUploadFields = {
    "id",          "name",       "file_path",     "total_bytes",   "uploaded_bytes",
    "speed",       "status",     "session_url",   "account_email", "folder_id",
    "folder_name", "package_id", "error_message", "created_at"};
constexpr std::array<std::string_view, 6> kFileVersionFields = {
    "size",  "modified_seconds", "modified_nanoseconds",
    "inode", "changed_seconds",  "changed_nanoseconds"};
constexpr std::array<std::string_view, 2> kQueuedFileFields = {"resolved_path", "owner"};
constexpr std::array<std::string_view, 3> kSentBytesFields = {"length", "xxh3_128",
                                                              "version_settled"};
// Here "xxh3_128" holds several hashes one after another, whereas in the table above the same key
// holds a single one.
constexpr std::array<std::string_view, 3> kSentProofFields = {"from", "step", "xxh3_128"};
// How the build before kept a session's version: no change time, and a device number.
constexpr std::array<std::string_view, 5> kFileIdentityFields = {
    "size", "modified_seconds", "modified_nanoseconds", "device", "inode"};

template <class T>
std::expected<T, std::string> finish(const FieldReader& r, T record) {
  // The one place where a noted fault becomes the result; the partly filled record is then
  // dropped.
  if (!r.ok())
    return std::unexpected(r.error());
  return record;
}

template <class T, class ReadOne>
std::expected<std::vector<T>, std::string> read_list(const Json& value, ReadOne read_one) {
  if (!value.is_array()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a sequence", describe_json_value(value)));
  }
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    // One bad element refuses the whole list, with that element's message and no partial result.
    // An empty array gives an empty list.
    auto record = read_one(element);
    if (!record)
      return std::unexpected(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

std::expected<GoogleAuthConfig, std::string> read_google_auth_config(const Json& value) {
  FieldReader r(value, "GoogleAuthConfig", kConfigFields);
  GoogleAuthConfig c;
  c.client_id = r.text(0);
  c.client_secret = r.text(1);
  return finish(r, std::move(c));
}

std::expected<GoogleTokens, std::string> read_google_tokens(const Json& value) {
  FieldReader r(value, "GoogleTokens", kTokenFields);
  GoogleTokens t;
  // The access token alone is required; the other fields may be missing or null.
  t.access_token = r.text(0);
  t.refresh_token = r.optional_text(1);
  t.expires_in = r.optional_number(2);
  t.token_type = r.optional_text(3);
  t.cookies = r.optional_text(4);
  return finish(r, std::move(t));
}

std::expected<GoogleUser, std::string> read_google_user(const Json& value) {
  FieldReader r(value, "GoogleUser", kUserFields);
  GoogleUser u;
  u.id = r.optional_text(0);
  // Email and name are required, while the id may be missing.
  u.email = r.text(1);
  u.name = r.text(2);
  u.picture = r.optional_text(3);
  u.auth_method = r.optional_text(4);
  return finish(r, std::move(u));
}

std::expected<DownloadTask, std::string> read_download_task(const Json& value) {
  FieldReader r(value, "DownloadTask", kDownloadFields);
  DownloadTask t;
  t.id = r.text(0);
  t.file_id = r.text(1);
  t.name = r.text(2);
  t.folder_name = r.optional_text(3);
  t.package_id = r.optional_text(4);
  t.total_bytes = r.number(5);
  t.downloaded_bytes = r.number(6);
  t.speed = r.number(7);
  t.status = r.status(8);
  t.destination_path = r.text(9);
  t.error_message = r.optional_text(10);
  t.created_at = r.text(11);
  // Records of older builds and of the front end's form have no such key: their sizes were saved
  // before a byte of them was written.
  t.size_confirmed =
      r.optional_addition<bool>("size_confirmed", [](const Json& v) {
         // A key that is present must hold a boolean: 1 or "true" is refused, not taken as true.
         // Null counts as absent and so ends up as true.
         return v.is_boolean() ? std::expected<bool, std::string>(v.get<bool>())
                               : std::unexpected(fmt::format("invalid type: {}, expected a boolean",
                                                             describe_json_value(v)));
       }).value_or(true);
  return finish(r, std::move(t));
}

namespace {

// A version as the state file keeps it, or, without its change time, as the build before did.
std::expected<SessionFileVersion, std::string> read_file_version(const Json& value,
                                                                 bool change_time_known) {
  // The tables have different lengths and thus different types, so both are turned into spans for
  // the choice. The arrays are constants of the whole program, so the reader's view of them stays
  // valid.
  FieldReader r(value, change_time_known ? "FileVersion" : "FileIdentity",
                change_time_known ? std::span<const std::string_view>(kFileVersionFields)
                                  : std::span<const std::string_view>(kFileIdentityFields));
  FileVersion v;
  // The first three positions are the same in both tables; after them the forms part, with the
  // inode at 3 in the newer and at 4 in the older.
  v.size = r.number(0);
  v.modified_seconds = r.signed_number(1);
  v.modified_nanoseconds = r.number(2);
  if (change_time_known) {
    v.inode = r.number(3);
    v.changed_seconds = r.signed_number(4);
    v.changed_nanoseconds = r.number(5);
  } else {
    (void)r.number(3);  // a drive's device number changes with a re-plug: never compared
    v.inode = r.number(4);
  }
  // The flag travels with the version, since a version read from the older form has no change time
  // that could be compared.
  return finish(r, SessionFileVersion{v, change_time_known});
}

std::expected<SessionSentBytes, std::string> read_sent_bytes(const Json& value) {
  FieldReader r(value, "SentBytes", kSentBytesFields);
  SessionSentBytes sent;
  sent.length = r.number(0);
  sent.hash = r.text(1);
  // Required, as are the other two. A fault in an addition passes up through optional_addition and
  // refuses the whole upload record, and with it the list that holds it.
  sent.version_settled = r.boolean(2);
  return finish(r, std::move(sent));
}

// Without a resolved path, the path itself.
std::expected<QueuedFile, std::string> read_queued_file(const Json& value,
                                                        const std::string& file_path) {
  FieldReader r(value, "QueuedFile", kQueuedFileFields);
  QueuedFile queued;
  queued.resolved_path = r.optional_text(0).value_or(file_path);
  const std::uint64_t owner = r.number(1);
  // Checked before the cast, which would turn 4294967296 into 0 and so name a different owner.
  // ok() comes first so that an earlier fault keeps its own message.
  if (r.ok() && owner > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(fmt::format("invalid value: {}, expected a user id", owner));
  queued.owner = static_cast<std::uint32_t>(owner);
  return finish(r, std::move(queued));
}

std::expected<SessionSentProof, std::string> read_sent_proof(const Json& value) {
  FieldReader r(value, "SentProof", kSentProofFields);
  SessionSentProof proof;
  proof.from = r.number(0);
  proof.step = r.number(1);
  proof.hashes = r.text(2);
  return finish(r, std::move(proof));
}

}  // namespace

std::expected<UploadTask, std::string> read_upload_task(const Json& value) {
  FieldReader r(value, "UploadTask", kUploadFields);
  UploadTask t;
  t.id = r.text(0);
  t.name = r.text(1);
  t.file_path = r.text(2);
  t.total_bytes = r.number(3);
  t.uploaded_bytes = r.number(4);
  t.speed = r.number(5);
  t.status = r.status(6);
  t.session_url = r.optional_text(7);
  t.account_email = r.optional_text(8);
  t.folder_id = r.optional_text(9);
  t.folder_name = r.optional_text(10);
  t.package_id = r.optional_text(11);
  t.error_message = r.optional_text(12);
  t.created_at = r.text(13);
  t.file_version = r.optional_addition<SessionFileVersion>(
      "file_version", [](const Json& v) { return read_file_version(v, true); });
  // The older key is tried only when the newer one gave nothing, so a record with both uses
  // `file_version`. If `file_version` was there but faulty, this second call returns at once and
  // the first message stands.
  if (!t.file_version) {
    t.file_version = r.optional_addition<SessionFileVersion>(
        "file_identity", [](const Json& v) { return read_file_version(v, false); });
  }
  t.sent_bytes = r.optional_addition<SessionSentBytes>("sent_bytes", read_sent_bytes);
  // Must come after `file_path` is read, since the lambda uses it as the fallback for the resolved
  // path. Had that read failed, the lambda would not run.
  t.queued_file = r.optional_addition<QueuedFile>(
      "queued_file", [&](const Json& v) { return read_queued_file(v, t.file_path); });
  t.sent_proof = r.optional_addition<SessionSentProof>("sent_proof", read_sent_proof);
  return finish(r, std::move(t));
}

std::expected<std::vector<DownloadTask>, std::string> read_download_task_list(const Json& value) {
  return read_list<DownloadTask>(value, read_download_task);
}

std::expected<std::vector<UploadTask>, std::string> read_upload_task_list(const Json& value) {
  // Takes lists in the stored form and in the front end's alike, because all that the stored form
  // adds is optional here.
  return read_list<UploadTask>(value, read_upload_task);
}

}  // namespace vantoria
