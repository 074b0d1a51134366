/*
 * Stands in for a Drive service: four local servers, two API hosts, a web-page host and a content
 * host, answer from one shared set of items that tests fill through the add and share calls.
 * items_ holds the items by id and children_ lists ids by parent, and both change together. The
 * public methods and request handlers lock mutex_, while helpers such as insert_locked, forced,
 * refuse_credentials and media rely on the caller holding it. The API hosts check credentials and
 * in_my_drive; the web pages and downloads look at shared_by_link instead. Both download paths
 * build their bytes in media.
 */
#include "support/fake_drive.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/url_encoding.h"
#include "platform/ascii_text.h"

namespace vantoria::fake {

namespace {

using OrderedJson = nlohmann::ordered_json;

// A header value must stay visible ASCII: other bytes become "_" (and a quote would end the value).
std::string ascii_only(std::string_view text) {
  // Works byte by byte, not by character, so a two-byte UTF-8 letter gives two underscores:
  // "Müller.txt" becomes "M__ller.txt". A space is kept.
  std::string out;
  for (const char ch : text) {
    // Goes through unsigned char because a plain char may be signed, and bytes of 128 and up would
    // then compare as negative.
    const auto c = static_cast<unsigned char>(ch);
    out += c >= 32 && c < 127 && c != '"' ? ch : '_';
  }
  return out;
}

// Covers both quote characters too, so the result fits inside an attribute value as well as in
// text. Input is read once and output is not scanned again, so the "&" of an entity just written
// is not escaped a second time.
std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A script string literal between apostrophes, escaped the way the folder page does it.
std::string script_string_escape(std::string_view text) {
  // The text passed in is JSON, so there are two layers of escaping: the script literal undoes
  // this one and the JSON reader undoes its own. ["a"] becomes [\x22a\x22], and a name holding
  // </script> becomes \x3c\/script\x3e, which can't end the script element early.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\x27";
        break;
      case '"':
        out += "\\x22";
        break;
      case '/':
        out += "\\/";
        break;
      case '<':
        out += "\\x3c";
        break;
      case '>':
        out += "\\x3e";
        break;
      case '&':
        out += "\\x26";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Content for files that have only a size. Each byte depends just on the id and its index, so any
// range can be made without the bytes before it. As 131 is odd, the values repeat after 256 bytes;
// with a seed whose low byte is 0 they start 0, 131, 6. std::hash is steady within one run but may
// differ between library implementations, so don't store expected bytes.
char pattern_byte(std::string_view id, std::uint64_t index) {
  const std::size_t seed = std::hash<std::string_view>{}(id);
  return static_cast<char>((index * 131 + seed) & 0xFF);
}

// ---- the q expressions of files.list ----

struct Term {
  // flag carries the operand of trashed_is; the other kinds carry theirs in value.
  enum Kind { in_parents, name_contains, name_equals, mime_equals, mime_differs, trashed_is };
  Kind kind;
  std::string value;
  bool flag = false;
};

// A recursive-descent reader for conditions joined by "and"; "or", "not" and parentheses are not
// understood. pos_ never passes the end of text_, which keeps the substr calls from throwing. An
// empty expression is a failure, not an empty list, because parse needs at least one term.
class QueryParser {
 public:
  explicit QueryParser(std::string_view text) : text_(text) {}

  std::optional<std::vector<Term>> parse() {
    std::vector<Term> terms;
    while (true) {
      auto term = parse_term();
      if (!term)
        return std::nullopt;
      terms.push_back(std::move(*term));
      skip_spaces();
      // Trailing spaces are skipped before this test, so they don't count as leftover text.
      // Whatever else follows a term has to be "and" with another term after it.
      if (pos_ == text_.size())
        return terms;
      if (!word("and"))
        return std::nullopt;
    }
  }

 private:
  // The first token picks the form: a quote opens "'id' in parents", otherwise a field name
  // decides which operators may follow. There is no backtracking to an earlier token, as no two
  // forms share a field name. For example, mimeType != 'x' gives a mime_differs term with the
  // value x.
  std::optional<Term> parse_term() {
    skip_spaces();
    if (peek() == '\'') {
      auto value = literal();
      if (!value || !word("in") || !word("parents"))
        return std::nullopt;
      return Term{Term::in_parents, std::move(*value)};
    }
    if (word("name")) {
      if (word("contains")) {
        auto value = literal();
        return value ? std::optional(Term{Term::name_contains, std::move(*value)}) : std::nullopt;
      }
      if (symbol("=")) {
        auto value = literal();
        return value ? std::optional(Term{Term::name_equals, std::move(*value)}) : std::nullopt;
      }
      return std::nullopt;
    }
    if (word("mimeType")) {
      const bool differs = symbol("!=");
      if (!differs && !symbol("="))
        return std::nullopt;
      auto value = literal();
      if (!value)
        return std::nullopt;
      return Term{differs ? Term::mime_differs : Term::mime_equals, std::move(*value)};
    }
    if (word("trashed")) {
      if (!symbol("="))
        return std::nullopt;
      if (word("true"))
        return Term{Term::trashed_is, "", true};
      if (word("false"))
        return Term{Term::trashed_is, "", false};
    }
    return std::nullopt;
  }

  // Reads a text between apostrophes and returns it unescaped. A backslash makes the next
  // character literal, whatever it is, so 'it\'s' gives it's. On failure pos_ may stand in the
  // middle of the literal, which does no harm because parse then gives up.
  std::optional<std::string> literal() {
    skip_spaces();
    if (peek() != '\'')
      return std::nullopt;
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '\\') {
        if (pos_ == text_.size())
          return std::nullopt;
        out += text_[pos_++];
      } else if (c == '\'') {
        return out;
      } else {
        out += c;
      }
    }
    return std::nullopt;  // the literal never ended
  }

  bool word(std::string_view w) {
    skip_spaces();
    // On a mismatch only leading spaces have been consumed, which lets parse_term try one word
    // after another from the same place.
    if (text_.substr(pos_, w.size()) != w)
      return false;
    const std::size_t end = pos_ + w.size();
    // A match has to end at a word boundary, or "in" would match the start of "index". A sign or a
    // quote may follow directly, so name='x' parses without spaces.
    if (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) != 0))
      return false;
    pos_ = end;
    return true;
  }

  // Unlike word, this needs no boundary after it: a literal may touch the sign, as in ='x'.
  bool symbol(std::string_view s) {
    skip_spaces();
    if (text_.substr(pos_, s.size()) != s)
      return false;
    pos_ += s.size();
    return true;
  }

  void skip_spaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ')
      ++pos_;
  }
  // Gives '\0' at the end, so callers can compare with a quote without checking the length first.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Tests one condition; the list handler needs all of them to hold. Only name_contains ignores
// ASCII case, while name_equals and the type tests compare exact bytes.
bool matches(const DriveItem& item, const Term& term) {
  switch (term.kind) {
    case Term::in_parents:
      return item.parent == term.value;
    case Term::name_contains:
      return ascii_lower(item.name).find(ascii_lower(term.value)) != std::string::npos;
    case Term::name_equals:
      return item.name == term.value;
    case Term::mime_equals:
      return item.mime_type == term.value;
    case Term::mime_differs:
      return item.mime_type != term.value;
    case Term::trashed_is:
      return item.trashed == term.flag;
  }
  return false;
}

// ---- fields ----

// The top-level names of a fields expression, with the inner list of "files(...)".
struct FieldSelection {
  // The std::less<> comparator lets contains take a string_view without building a string for each
  // lookup.
  std::set<std::string, std::less<>> top;
  std::set<std::string, std::less<>> files;
};

// Splits on commas outside parentheses. "nextPageToken,files(id,name)" gives top = {nextPageToken,
// files} and files = {id, name}. An empty text gives two empty sets, which the callers take to
// mean the default fields.
FieldSelection parse_fields(std::string_view text) {
  FieldSelection selection;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    int depth = 0;
    // depth keeps the commas of an inner list from ending the field, so "files(id,name)" stays in
    // one piece.
    while (end < text.size() && (depth > 0 || text[end] != ',')) {
      if (text[end] == '(')
        ++depth;
      if (text[end] == ')')
        --depth;
      ++end;
    }
    std::string_view field = text.substr(pos, end - pos);
    if (const auto open = field.find('('); open != std::string_view::npos) {
      // Drops the name, the opening parenthesis and the closing one. For "files(id,name)" the size
      // is 14 and open is 5, so 14 - 5 - 2 = 7 characters remain: "id,name".
      const std::string_view inner = field.substr(open + 1, field.size() - open - 2);
      selection.top.emplace(field.substr(0, open));
      // Only the names at the first level of the inner list are kept; a list nested deeper is
      // reduced to the name before its parenthesis.
      for (const auto& name : parse_fields(inner).top)
        selection.files.insert(name);
    } else if (!field.empty()) {
      selection.top.emplace(field);
    }
    pos = end + 1;
  }
  return selection;
}

// Builds the JSON of one item from the names asked for. An empty set means kind, id, name and
// mimeType, so anything else, such as size, has to be requested. Ordered JSON keeps the keys in
// the order written here, whatever order the request used.
OrderedJson item_json(const DriveItem& item, const std::set<std::string, std::less<>>& fields) {
  const auto wanted = [&](std::string_view name) {
    return fields.empty() ? (name == "kind" || name == "id" || name == "name" || name == "mimeType")
                          : fields.contains(name);
  };
  OrderedJson out = OrderedJson::object();
  if (wanted("kind"))
    out["kind"] = "drive#file";
  if (wanted("id"))
    out["id"] = item.id;
  if (wanted("name"))
    out["name"] = item.name;
  if (wanted("mimeType"))
    out["mimeType"] = item.mime_type;
  // Folders have no size or checksum key even when asked for. The size goes out as a decimal
  // string, not as a JSON number.
  if (wanted("size") && !item.is_folder())
    out["size"] = std::to_string(item.size);
  // Made from the id alone, padded with zeros to 32 hex digits, so it stays the same whatever the
  // content is and can't be used to check downloaded bytes.
  if (wanted("md5Checksum") && !item.is_folder())
    out["md5Checksum"] = fmt::format("{:032x}", std::hash<std::string>{}(item.id));
  if (wanted("modifiedTime"))
    out["modifiedTime"] = item.modified_time;
  if (wanted("webViewLink")) {
    out["webViewLink"] = item.is_folder()
                             ? "https://drive.google.com/drive/folders/" + item.id
                             : "https://drive.google.com/file/d/" + item.id + "/view?usp=drivesdk";
  }
  if (wanted("iconLink"))
    out["iconLink"] = "https://drive-thirdparty.googleusercontent.com/16/type/" + item.mime_type;
  if (wanted("parents"))
    out["parents"] = OrderedJson::array({item.parent});
  if (wanted("trashed"))
    out["trashed"] = item.trashed;
  return out;
}

// Compact output with UTF-8 left as it is. The replace handler turns invalid UTF-8 in a name into
// the replacement character; with the default handler dump would throw instead.
std::string dump(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Reads a comma-separated orderBy such as "folder,modifiedTime desc" into keys and sorts by the
// first key that tells two items apart. Unknown keys compare as equal, and the stable sort then
// leaves such items in the order they came in.
void sort_items(std::vector<const DriveItem*>& items, std::string_view order_by) {
  std::vector<std::pair<std::string, bool>> keys;
  std::size_t pos = 0;
  // At the last key comma equals the size, so pos becomes size + 1 and the loop ends. The
  // emptiness test stops an empty orderBy from adding an empty key.
  while (pos <= order_by.size() && !order_by.empty()) {
    const std::size_t comma = std::min(order_by.find(',', pos), order_by.size());
    std::string_view key = order_by.substr(pos, comma - pos);
    while (key.starts_with(' '))
      key.remove_prefix(1);
    bool descending = false;
    if (key.ends_with(" desc")) {
      descending = true;
      key.remove_suffix(5);
    }
    keys.emplace_back(std::string(key), descending);
    pos = comma + 1;
  }
  std::ranges::stable_sort(items, [&](const DriveItem* a, const DriveItem* b) {
    for (const auto& [key, descending] : keys) {
      int order = 0;
      // The operands are swapped so that folders come first in ascending order: folder a against
      // file b gives 0 - 1 = -1, which puts a in front.
      if (key == "folder")
        order = static_cast<int>(b->is_folder()) - static_cast<int>(a->is_folder());
      else if (key == "name" || key == "name_natural")
        order = ascii_lower(a->name).compare(ascii_lower(b->name));
      else if (key == "modifiedTime")
        order = a->modified_time.compare(b->modified_time);
      if (order != 0)
        return descending ? order > 0 : order < 0;
    }
    return false;
  });
}

std::optional<std::string> header_of(const RecordedRequest& request, std::string_view name) {
  return request.header(name);
}

// "bytes=a-b" or "bytes=a-"; nullopt for none or another form.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(const RecordedRequest& request,
                                                                   std::uint64_t size) {
  // Both ends of the result are inclusive. For a size of 50, "bytes=10-99" gives {10, 49} and
  // "bytes=10-" gives the same. The form "bytes=-5" has its dash first and counts as no range, so
  // media then serves the whole file.
  const auto value = header_of(request, "Range");
  if (!value || !value->starts_with("bytes="))
    return std::nullopt;
  const std::string range_text = value->substr(6);
  const auto dash = range_text.find('-');
  if (dash == std::string::npos || dash == 0)
    return std::nullopt;
  // The start is not clamped to the size, because media has to see that it lies past the end to
  // answer 416.
  const std::uint64_t from = std::stoull(range_text.substr(0, dash));
  std::uint64_t to = size == 0 ? 0 : size - 1;
  if (dash + 1 < range_text.size())
    to = std::min<std::uint64_t>(to, std::stoull(range_text.substr(dash + 1)));
  return std::pair{from, to};
}

}  // namespace

bool DriveItem::is_folder() const {
  return mime_type == FakeDrive::kFolderMime;
}

// Wraps an error in the JSON shape that the API handlers here send. The message appears twice, at
// the top and in the errors list; only a 401 gets the extra status text.
std::string drive_error_body(int status, std::string_view message, std::string_view reason) {
  OrderedJson error = {
      {"error",
       {{"code", status},
        {"message", message},
        {"errors",
         OrderedJson::array({{{"message", message}, {"domain", "global"}, {"reason", reason}}})}}}};
  if (status == 401)
    error["error"]["status"] = "UNAUTHENTICATED";
  return dump(error);
}

FakeDrive::FakeDrive() {
  {
    // The root goes straight into items_ and not through insert_locked, which would also list it
    // as a child of its own empty parent. The handlers treat it apart too: listings leave it out
    // and updates answer 404 for it.
    DriveItem root;
    root.id = std::string(kRoot);
    root.name = "My Drive";
    root.mime_type = std::string(kFolderMime);
    items_.emplace(root.id, std::move(root));
  }
  // Both API hosts share the same routes and data. The flag is the one difference: on the second
  // host a known cookie session is accepted as well as a bearer token.
  install_api_routes(api_, false);
  install_api_routes(web_api_, true);
  install_web_routes();
  install_content_routes();
}

// The token carries the index of the next item, and api_files_list takes it apart again, so the
// two formats have to change together. Its "+", "/" and "=" have special meaning in a query, so a
// client must percent-encode the token when sending it back.
std::string FakeDrive::page_token_for(std::size_t offset) {
  return fmt::format("pg+{}/==", offset);
}

// Needs mutex_ held. It keeps the rule the listings depend on: an id enters children_ and items_
// in the same step, so code walking a child list looks ids up without a check. The parent is not
// checked here. With next_id_ at 7 the generated id is "fake000007DriveItemIdAbCdEf".
std::string FakeDrive::insert_locked(DriveItem item) {
  if (item.id.empty())
    item.id = fmt::format("fake{:06d}DriveItemIdAbCdEf", next_id_++);
  // Given content decides the size, so a size set beside it is overwritten and ranges always fit
  // the stored bytes.
  if (item.content)
    item.size = item.content->size();
  children_[item.parent].push_back(item.id);
  // Copied before the item is moved into the map, since the moved-from item's id can't be relied
  // on for the key or the result.
  std::string id = item.id;
  items_.insert_or_assign(id, std::move(item));
  return id;
}

std::string FakeDrive::add_item(DriveItem item) {
  const std::scoped_lock lock(mutex_);
  return insert_locked(std::move(item));
}

std::string FakeDrive::add_folder(std::string_view parent, std::string name) {
  DriveItem item;
  item.name = std::move(name);
  item.mime_type = std::string(kFolderMime);
  item.parent = std::string(parent);
  return add_item(std::move(item));
}

std::string FakeDrive::add_file(std::string_view parent, std::string name, std::string content,
                                std::string mime) {
  DriveItem item;
  item.name = std::move(name);
  item.mime_type = std::move(mime);
  item.parent = std::string(parent);
  item.content = std::move(content);
  return add_item(std::move(item));
}

// Stores a length without content; the bytes come from pattern_byte when they are asked for. A
// huge file thus takes no memory in the drive until a request reads it, and then only for the
// requested range.
std::string FakeDrive::add_sized_file(std::string_view parent, std::string name, std::uint64_t size,
                                      std::string mime) {
  DriveItem item;
  item.name = std::move(name);
  item.mime_type = std::move(mime);
  item.parent = std::string(parent);
  item.size = size;
  return add_item(std::move(item));
}

// Marks the item and everything below it, using a work list in place of recursion. It touches only
// what exists at the time of the call, so a file added to the folder later is not marked by it. An
// unknown id is skipped without an error.
void FakeDrive::share_by_link(std::string_view id) {
  const std::scoped_lock lock(mutex_);
  std::vector<std::string> pending{std::string(id)};
  std::set<std::string> seen;
  while (!pending.empty()) {
    const std::string next = std::move(pending.back());
    pending.pop_back();
    // Stops the walk from going round forever should folders contain one another, and skips ids
    // that were queued twice.
    if (!seen.insert(next).second)
      continue;
    const auto it = items_.find(next);
    if (it == items_.end())
      continue;
    it->second.shared_by_link = true;
    if (const auto kids = children_.find(next); kids != children_.end())
      pending.insert(pending.end(), kids->second.begin(), kids->second.end());
  }
}

// Changes this one item and not its children. The API then answers 404 for it and leaves it out of
// listings, while the public pages and downloads don't look at this flag.
void FakeDrive::set_in_my_drive(std::string_view id, bool in_my_drive) {
  const std::scoped_lock lock(mutex_);
  if (const auto it = items_.find(id); it != items_.end())
    it->second.in_my_drive = in_my_drive;
}

void FakeDrive::remove_item(std::string_view id) {
  const std::scoped_lock lock(mutex_);
  const auto it = items_.find(id);
  if (it == items_.end())
    return;
  // The id must leave its parent's list before the item goes, because the listings dereference the
  // lookup of each child id without checking it. The items inside a removed folder stay in items_
  // and can still be fetched by id.
  if (const auto siblings = children_.find(it->second.parent); siblings != children_.end())
    std::erase(siblings->second, std::string(id));
  items_.erase(it);
}

// The locking form of refuse_credentials for callers outside the handlers. It passes false, so
// only a bearer token counts and a cookie does not.
std::optional<Reply> FakeDrive::refuse_bearer(const RecordedRequest& request) const {
  const std::scoped_lock lock(mutex_);
  return refuse_credentials(request, false);
}

// Returns a copy, so the caller can keep using it after the lock is released and the drive has
// changed.
std::optional<DriveItem> FakeDrive::item(std::string_view id) const {
  const std::scoped_lock lock(mutex_);
  const auto it = items_.find(id);
  if (it == items_.end())
    return std::nullopt;
  return it->second;
}

std::vector<DriveItem> FakeDrive::children(std::string_view parent) const {
  const std::scoped_lock lock(mutex_);
  std::vector<DriveItem> out;
  if (const auto kids = children_.find(parent); kids != children_.end()) {
    for (const auto& id : kids->second)
      out.push_back(items_.find(id)->second);
  }
  return out;
}

// Gives the bytes from `from` to `to`, both included, so 2 to 4 is three bytes. An end past the
// file is cut to its last byte; an unknown id, an empty file or a start past the end gives an
// empty string. It has to build the same bytes as media, so that a test can compare a download
// with it.
std::string FakeDrive::file_bytes(std::string_view id, std::uint64_t from, std::uint64_t to) const {
  // Takes its copy through item, which locks mutex_ itself, so the caller must not already hold
  // that lock.
  const auto found = item(id);
  if (!found || found->size == 0 || from >= found->size)
    return {};
  to = std::min(to, found->size - 1);
  if (found->content)
    return found->content->substr(from, to - from + 1);
  std::string out;
  out.reserve(to - from + 1);
  for (std::uint64_t i = from; i <= to; ++i)
    out += pattern_byte(found->id, i);
  return out;
}

void FakeDrive::accept_bearer(std::string access_token) {
  const std::scoped_lock lock(mutex_);
  bearer_tokens_.insert(std::move(access_token));
}

// The whole Cookie header is the key: the same cookies in another order or with other spacing
// don't match.
void FakeDrive::accept_cookie_session(std::string cookie_header) {
  const std::scoped_lock lock(mutex_);
  cookie_sessions_.insert(std::move(cookie_header));
}

void FakeDrive::set_anonymous_status(int status) {
  const std::scoped_lock lock(mutex_);
  anonymous_status_ = status;
}

// Without a page the rule replaces all earlier ones for the id and answers for each page. With a
// page it is added to the list. Since forced takes the first match, an earlier rule without a page
// goes on hiding later page rules; call unforce_api_status first to go from one kind to the other.
void FakeDrive::force_api_status(std::string_view id, int status, std::string body,
                                 std::optional<int> page) {
  const std::scoped_lock lock(mutex_);
  auto& list = forced_[std::string(id)];
  if (!page)
    list.clear();
  list.push_back({status, std::move(body), page});
}

void FakeDrive::unforce_api_status(std::string_view id) {
  const std::scoped_lock lock(mutex_);
  if (const auto it = forced_.find(id); it != forced_.end())
    forced_.erase(it);
}

// Keyed by the exact name, and applied only when the new item is a folder; a file of the same name
// is still created.
void FakeDrive::refuse_folder_creation(std::string name, int status, std::string body) {
  const std::scoped_lock lock(mutex_);
  refused_folder_names_.insert_or_assign(std::move(name), Reply::json(std::move(body), status));
}

// Overrides are looked up before the item is, so a page can also be set for an id the drive
// doesn't hold. A second call for the same page and id replaces the first.
void FakeDrive::override_public_page(PublicPage page, std::string_view id, Reply reply) {
  const std::scoped_lock lock(mutex_);
  page_overrides_.insert_or_assign({page, std::string(id)}, std::move(reply));
}

void FakeDrive::set_about_user(std::string email, std::string display_name) {
  const std::scoped_lock lock(mutex_);
  about_email_ = std::move(email);
  about_name_ = std::move(display_name);
}

void FakeDrive::point(AppState& state) const {
  state.endpoints.google_api = api_.url();
  state.endpoints.drive_web_api = web_api_.url();
  state.endpoints.drive_web = web_.url();
  state.endpoints.drive_content = content_.url();
}

void FakeDrive::clear_requests() {
  api_.clear_requests();
  web_api_.clear_requests();
  web_.clear_requests();
  content_.clear_requests();
}

// ---- the API hosts ----

Reply FakeDrive::answer_metadata(const RecordedRequest& request, bool cookie_host) {
  // Cuts off "/drive/v3/files/", which is 16 characters long; the route pattern guarantees that at
  // least one character follows.
  return api_files_get(request, net::percent_decode(request.path.substr(16)), cookie_host);
}

void FakeDrive::install_api_routes(FakeServer& server, bool cookie_host) {
  server.route("GET", "^/drive/v3/files$", [this, cookie_host](const RecordedRequest& r) {
    return api_files_list(r, cookie_host);
  });
  server.route("POST", "^/drive/v3/files$", [this, cookie_host](const RecordedRequest& r) {
    return api_files_create(r, cookie_host);
  });
  server.route("GET", "^/drive/v3/files/[^/]+$", [this, cookie_host](const RecordedRequest& r) {
    return answer_metadata(r, cookie_host);
  });
  server.route("PATCH", "^/drive/v3/files/[^/]+$", [this, cookie_host](const RecordedRequest& r) {
    return api_files_update(r, net::percent_decode(r.path.substr(16)), cookie_host);
  });
  server.route("GET", "^/drive/v3/about$",
               [this, cookie_host](const RecordedRequest& r) { return api_about(r, cookie_host); });
}

// An empty result means the request may go on. A bearer token works on both hosts, and a wrong one
// doesn't rule out a good cookie on the cookie host. Otherwise anonymous_status_ sets both the
// status and the wording: 401 speaks of invalid credentials, any other number of a missing key.
// Needs mutex_ held.
std::optional<Reply> FakeDrive::refuse_credentials(const RecordedRequest& request,
                                                   bool cookie_host) const {
  const auto authorization = request.header("Authorization").value_or("");
  if (authorization.starts_with("Bearer ") && bearer_tokens_.contains(authorization.substr(7)))
    return std::nullopt;
  if (cookie_host) {
    if (const auto cookie = request.header("Cookie"); cookie && cookie_sessions_.contains(*cookie))
      return std::nullopt;
  }
  if (anonymous_status_ == 401) {
    return Reply::json(
        drive_error_body(401, "Request had invalid authentication credentials.", "authError"), 401);
  }
  return Reply::json(
      drive_error_body(anonymous_status_, "The request is missing a valid API key.", "forbidden"),
      anonymous_status_);
}

// Pages count from 0. Callers that have no pages pass 0, so a rule for page 1 or later affects
// listings only. Needs mutex_ held.
std::optional<Reply> FakeDrive::forced(std::string_view id, int page) const {
  const auto it = forced_.find(id);
  if (it == forced_.end())
    return std::nullopt;
  for (const auto& f : it->second) {
    if (!f.page || *f.page == page)
      return Reply::json(f.body, f.status);
  }
  return std::nullopt;
}

Reply FakeDrive::api_files_get(const RecordedRequest& request, std::string_view id,
                               bool cookie_host) {
  const std::scoped_lock lock(mutex_);
  // Comes before the credential check, so a forced status is also given to requests without a
  // valid login. The same rule covers alt=media, which makes both metadata and download of an id
  // fail.
  if (auto forced_reply = forced(id, 0))
    return *forced_reply;
  if (auto refusal = refuse_credentials(request, cookie_host))
    return *refusal;
  const auto it = items_.find(id);
  // An item outside My Drive gets the same answer as an unknown one. A trashed item is still
  // returned.
  if (it == items_.end() || !it->second.in_my_drive) {
    return Reply::json(drive_error_body(404, fmt::format("File not found: {}.", id), "notFound"),
                       404);
  }
  if (request.query_param("alt") == std::optional<std::string>("media"))
    return media(request, it->second, false);
  return Reply::json(
      dump(item_json(it->second, parse_fields(request.query_param("fields").value_or("")).top)));
}

// The checks run in a fixed order that decides which error wins: bad page token, forced status of
// the folder, credentials, bad query, unknown folder. Trashed items are listed unless the query
// has a trashed condition that leaves them out.
Reply FakeDrive::api_files_list(const RecordedRequest& request, bool cookie_host) {
  const std::string q = request.query_param("q").value_or("");
  auto terms = QueryParser(q).parse();
  std::string parent;
  if (terms) {
    for (const auto& term : *terms) {
      // The last parent condition names the folder whose children are walked. Each condition is
      // still tested in matches, so a query naming two different parents finds nothing.
      if (term.kind == Term::in_parents)
        parent = term.value;
    }
  }
  std::size_t offset = 0;
  if (const auto token = request.query_param("pageToken")) {
    const bool valid = token->starts_with("pg+") && token->ends_with("/==") && token->size() > 6;
    if (!valid) {
      return Reply::json(drive_error_body(400, "Invalid Value", "invalid"), 400);
    }
    // Removes the three characters at each end: "pg+100/==" has 9, so 9 - 6 = 3 are read from
    // position 3, giving 100. The size test above makes sure that at least one character is left.
    offset = std::stoull(token->substr(3, token->size() - 6));
  }

  const std::scoped_lock lock(mutex_);
  if (!parent.empty()) {
    // Turns the offset back into a page number for forced: offset 200 with pageSize 100 is page 2.
    // This holds as long as the client keeps one pageSize through the listing. The clamp raises a
    // pageSize of 0 to 1, which also avoids a division by zero.
    const auto page_index = static_cast<int>(
        offset / std::clamp<std::size_t>(
                     std::stoull(request.query_param("pageSize").value_or("100")), 1, 1000));
    if (auto forced_reply = forced(parent, page_index))
      return *forced_reply;
  }
  if (auto refusal = refuse_credentials(request, cookie_host))
    return *refusal;
  if (!terms)
    return Reply::json(drive_error_body(400, "Invalid Value", "invalid"), 400);
  if (!parent.empty()) {
    const auto folder = items_.find(parent);
    if (folder == items_.end() || !folder->second.in_my_drive) {
      return Reply::json(
          drive_error_body(404, fmt::format("File not found: {}.", parent), "notFound"), 404);
    }
  }

  // Pointers into items_, valid because the lock is held until the reply has been built.
  std::vector<const DriveItem*> found;
  const auto consider = [&](const DriveItem& item) {
    if (item.id == kRoot || !item.in_my_drive)
      return;
    if (std::ranges::all_of(*terms, [&](const Term& t) { return matches(item, t); }))
      found.push_back(&item);
  };
  if (!parent.empty()) {
    if (const auto kids = children_.find(parent); kids != children_.end()) {
      for (const auto& id : kids->second)
        consider(items_.find(id)->second);
    }
  } else {
    for (const auto& [id, item] : items_)
      consider(item);
  }
  if (const auto order_by = request.query_param("orderBy"))
    sort_items(found, *order_by);

  const std::size_t page_size = std::clamp<std::size_t>(
      std::stoull(request.query_param("pageSize").value_or("100")), 1, 1000);
  const FieldSelection fields = parse_fields(request.query_param("fields").value_or(""));
  OrderedJson body = OrderedJson::object();
  if (fields.top.empty() || fields.top.contains("kind"))
    body["kind"] = "drive#fileList";
  // With 250 matches and a page size of 100, the pages end at 100, 200 and 250, and the last one
  // carries no token. An offset past the end gives an empty list.
  const std::size_t end = std::min(found.size(), offset + page_size);
  // A request whose fields leave out nextPageToken gets no token even when more items follow, so a
  // client has to ask for it in order to page.
  if (end < found.size() && (fields.top.empty() || fields.top.contains("nextPageToken")))
    body["nextPageToken"] = page_token_for(end);
  OrderedJson files = OrderedJson::array();
  for (std::size_t i = offset; i < end; ++i)
    files.push_back(item_json(*found[i], fields.files));
  body["files"] = std::move(files);
  return Reply::json(dump(body));
}

Reply FakeDrive::api_files_create(const RecordedRequest& request, bool cookie_host) {
  // The false turns exceptions off: broken JSON gives a discarded value, which then fails the
  // is_object test and leads to a 400.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const std::scoped_lock lock(mutex_);
  if (auto refusal = refuse_credentials(request, cookie_host))
    return *refusal;
  if (!body.is_object())
    return Reply::json(drive_error_body(400, "Invalid JSON payload received.", "parseError"), 400);
  DriveItem item;
  item.name = body.value("name", "Untitled");
  item.mime_type = body.value("mimeType", "application/octet-stream");
  item.parent = std::string(kRoot);
  // Tested before the parent is looked up, so the refusal wins over a 404 for an unknown parent.
  if (const auto refused = refused_folder_names_.find(item.name);
      refused != refused_folder_names_.end() && item.is_folder()) {
    return refused->second;
  }
  // Only the first entry of parents counts. Without a usable one the item goes into the root set
  // above.
  if (const auto parents = body.find("parents"); parents != body.end() && parents->is_array() &&
                                                 !parents->empty() && (*parents)[0].is_string()) {
    item.parent = (*parents)[0].get<std::string>();
  }
  if (!items_.contains(item.parent)) {
    return Reply::json(
        drive_error_body(404, fmt::format("File not found: {}.", item.parent), "notFound"), 404);
  }
  // The item has been moved from after this call, so the reply reads it back from items_ by its
  // id.
  const std::string id = insert_locked(std::move(item));
  return Reply::json(dump(item_json(items_.find(id)->second,
                                    parse_fields(request.query_param("fields").value_or("")).top)));
}

Reply FakeDrive::api_files_update(const RecordedRequest& request, std::string_view id,
                                  bool cookie_host) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const std::scoped_lock lock(mutex_);
  if (auto forced_reply = forced(id, 0))
    return *forced_reply;
  if (auto refusal = refuse_credentials(request, cookie_host))
    return *refusal;
  const auto it = items_.find(id);
  if (it == items_.end() || !it->second.in_my_drive || id == kRoot) {
    return Reply::json(drive_error_body(404, fmt::format("File not found: {}.", id), "notFound"),
                       404);
  }
  // Only trashed and name can change, each only when it has the right JSON type; other keys are
  // ignored. A body that is not an object changes nothing and still gets the item back. Trashing a
  // folder leaves the flags of its children as they were.
  if (body.is_object()) {
    if (const auto trashed = body.find("trashed"); trashed != body.end() && trashed->is_boolean())
      it->second.trashed = trashed->get<bool>();
    if (const auto name = body.find("name"); name != body.end() && name->is_string())
      it->second.name = name->get<std::string>();
  }
  return Reply::json(dump(item_json(it->second, {})));
}

Reply FakeDrive::api_about(const RecordedRequest& request, bool cookie_host) {
  const std::scoped_lock lock(mutex_);
  if (auto refusal = refuse_credentials(request, cookie_host))
    return *refusal;
  OrderedJson about = {
      {"user",
       {{"kind", "drive#user"}, {"displayName", about_name_}, {"emailAddress", about_email_}}}};
  return Reply::json(dump(about));
}

// Shared by the API's alt=media and the content host, which sets attachment to add the file name
// header. That header has the name twice: once in plain ASCII with underscores, and once
// percent-encoded in UTF-8 for clients that read filename*.
Reply FakeDrive::media(const RecordedRequest& request, const DriveItem& item,
                       bool attachment) const {
  Reply reply;
  reply.headers.push_back({"Content-Type", item.mime_type});
  if (attachment) {
    reply.headers.push_back({"Content-Disposition",
                             fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}",
                                         ascii_only(item.name), net::percent_encode(item.name))});
  }
  const auto range = parse_range(request, item.size);
  // A range on an empty file is ignored, since no byte could satisfy it; the reply then has an
  // empty body and no Content-Range.
  if (range && item.size > 0) {
    if (range->first >= item.size) {
      reply.status = 416;
      reply.headers.push_back({"Content-Range", fmt::format("bytes */{}", item.size)});
      return reply;
    }
    reply.status = 206;
    reply.headers.push_back(
        {"Content-Range", fmt::format("bytes {}-{}/{}", range->first, range->second, item.size)});
  }
  // Built here under the lock held by the caller, from the item itself.
  const std::uint64_t from = range ? range->first : 0;
  // An inclusive end. The 0 for an empty file only keeps size - 1 from wrapping round; no body is
  // built in that case.
  const std::uint64_t to = range ? range->second : (item.size == 0 ? 0 : item.size - 1);
  if (item.size > 0) {
    if (item.content) {
      reply.body = item.content->substr(from, to - from + 1);
    } else {
      reply.body.reserve(to - from + 1);
      for (std::uint64_t i = from; i <= to; ++i)
        reply.body += pattern_byte(item.id, i);
    }
  }
  return reply;
}

// ---- the Drive web pages ----

void FakeDrive::install_web_routes() {
  web_.route("GET", "^/embeddedfolderview$",
             [this](const RecordedRequest& r) { return folder_view_page(r); });
  web_.route("GET", "^/drive/folders/[^/]+$", [this](const RecordedRequest& r) {
    // Cuts off "/drive/folders/", which is 15 characters long.
    return folder_page(net::percent_decode(r.path.substr(15)));
  });
}

// Builds the simple HTML listing, with one entry per child that isn't trashed, in the order the
// children were added. No login is needed, but the folder itself has to be shared by link. The
// children's own shared_by_link is not looked at, so one may be listed here and still be refused
// by content_download.
Reply FakeDrive::folder_view_page(const RecordedRequest& request) {
  const std::string id = request.query_param("id").value_or("");
  const std::scoped_lock lock(mutex_);
  if (const auto it = page_overrides_.find({PublicPage::folder_view, id});
      it != page_overrides_.end()) {
    return it->second;
  }
  const auto folder = items_.find(id);
  if (folder == items_.end() || !folder->second.shared_by_link || !folder->second.is_folder() ||
      folder->second.trashed) {
    return Reply::text("<html><body>Not found</body></html>", 404, "text/html; charset=utf-8");
  }
  std::string page = fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>{}</title></head><body>"
      "<div class=\"flip-entries\">",
      html_escape(folder->second.name));
  if (const auto kids = children_.find(id); kids != children_.end()) {
    for (const auto& child_id : kids->second) {
      const DriveItem& child = items_.find(child_id)->second;
      if (child.trashed)
        continue;
      const std::string link =
          child.is_folder() ? "https://drive.google.com/drive/folders/" + child.id
                            : "https://drive.google.com/file/d/" + child.id + "/view?usp=drive_web";
      const std::string visual =
          child.is_folder() ? "<div class=\"drive-sprite-folder\"></div>"
                            : "<img src=\"https://drive-thirdparty.googleusercontent.com/16/type/" +
                                  child.mime_type + "\" alt=\"\">";
      // visual goes in unescaped because it is markup made above; the id, link and name are
      // escaped. The date is the same fixed text for each entry.
      page += fmt::format(
          "<div class=\"flip-entry\" id=\"entry-{}\" tabindex=\"0\" role=\"link\">"
          "<div class=\"flip-entry-info\"><a href=\"{}\" target=\"_blank\">"
          "<div class=\"flip-entry-visual\"><div class=\"flip-entry-visual-card\">{}</div></div>"
          "<div class=\"flip-entry-title\">{}</div></a></div>"
          "<div class=\"flip-entry-last-modified\"><div>Jan 2</div></div></div>",
          html_escape(child.id), html_escape(link), visual, html_escape(child.name));
    }
  }
  page += "</div></body></html>";
  return Reply::text(std::move(page), 200, "text/html; charset=utf-8");
}

Reply FakeDrive::folder_page(std::string_view id) {
  const std::scoped_lock lock(mutex_);
  if (const auto it = page_overrides_.find({PublicPage::folder_page, std::string(id)});
      it != page_overrides_.end()) {
    return it->second;
  }
  const auto folder = items_.find(id);
  if (folder == items_.end() || !folder->second.shared_by_link || folder->second.trashed)
    return Reply::text("<html><body>Not found</body></html>", 404, "text/html; charset=utf-8");
  if (!folder->second.is_folder()) {
    // A file's id asked for as a folder: a page without folder data.
    return Reply::text(
        "<!DOCTYPE html><html><head><title>Google Drive</title></head>"
        "<body>Sign in</body></html>",
        200, "text/html; charset=utf-8");
  }
  // Each entry is an array read by position: 0 id, 1 list of parents, 2 name, 3 type, 4 to 12
  // null, 13 size, 14 a fixed number. The loop from 4 to 12 adds nine nulls; changing its bounds
  // would shift the size to another position.
  OrderedJson entries = OrderedJson::array();
  if (const auto kids = children_.find(id); kids != children_.end()) {
    for (const auto& child_id : kids->second) {
      const DriveItem& child = items_.find(child_id)->second;
      if (child.trashed)
        continue;
      OrderedJson entry = OrderedJson::array(
          {child.id, OrderedJson::array({child.parent}), child.name, child.mime_type});
      for (int i = 4; i < 13; ++i)
        entry.push_back(nullptr);
      if (child.is_folder())
        entry.push_back(nullptr);
      else
        entry.push_back(child.size);
      entry.push_back(1735787045000);
      entries.push_back(std::move(entry));
    }
  }
  const OrderedJson ivd = OrderedJson::array({entries, nullptr, nullptr, 0});
  // Doubled braces are how fmt writes a single one, so the script gets plain { and }. The folder
  // name is escaped for HTML and the data for a script string, as they land in different contexts.
  std::string page = fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>{} \xE2\x80\x93 Google Drive"
      "</title></head><body><script nonce=\"n0\">window['_DRIVE_ivd'] = '{}';"
      "if (window['_DRIVE_ivdc']) {{window['_DRIVE_ivdc']();}}</script>"
      "<script nonce=\"n0\">AF_initDataCallback({{key: 'ds:0', data: []}});</script>"
      "</body></html>",
      html_escape(folder->second.name), script_string_escape(dump(ivd)));
  return Reply::text(std::move(page), 200, "text/html; charset=utf-8");
}

// ---- the content host ----

void FakeDrive::install_content_routes() {
  content_.route("GET", "^/download$",
                 [this](const RecordedRequest& r) { return content_download(r); });
}

// Needs no login: being shared by link is enough. A folder, a trashed item and an unknown id all
// get the same 404 page.
Reply FakeDrive::content_download(const RecordedRequest& request) {
  const std::string id = request.query_param("id").value_or("");
  const std::scoped_lock lock(mutex_);
  const auto it = items_.find(id);
  if (it == items_.end() || !it->second.shared_by_link || it->second.is_folder() ||
      it->second.trashed) {
    return Reply::text("<html><body>Not found</body></html>", 404, "text/html; charset=utf-8");
  }
  return media(request, it->second, true);
}

}  // namespace vantoria::fake
