#include "state/json_reader.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vantoria {

namespace {

// Which repeated keys a parse refuses: none, all, or those that `watched` names at their place.
struct RepeatRule {
  bool all = false;
  std::span<const WatchedKeys> watched;
};

// Builds the document from the parser's events (nlohmann's SAX interface) as nlohmann's own
// builder does, and stops at the first container that would open past kMaxJsonDepth. Notes the
// first key repeated where `rule` refuses it; the last member of a key is the one kept.
class DocumentBuilder {
 public:
  DocumentBuilder(Json& root, RepeatRule rule) : root_(root), rule_(rule) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
  bool string(Json::string_t& value) { return put(value); }
  bool binary(Json::binary_t& value) { return put(std::move(value)); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    Frame& frame = frames_.back();
    auto [member, added] = frame.value->get_ref<Json::object_t&>().try_emplace(name);
    if (!added && !duplicate_ && refuses_repeat(frame, name))
      duplicate_ = name;
    member_ = &member->second;
    if (!rule_.watched.empty())
      last_key_ = name;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
    error_ = error.what();
    return false;
  }

  [[nodiscard]] bool too_deep() const { return too_deep_; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const std::optional<std::string>& duplicate() const { return duplicate_; }

 private:
  struct Frame {
    Json* value;
    bool array;
    // Where the watched paths are followed: the length of the parent's path, and the keys that
    // may not repeat here.
    std::size_t parent_path_length = 0;
    const WatchedKeys* watched = nullptr;
  };

  template <class Value>
  bool put(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }

  template <class Value>
  Json* place(Value&& value) {
    if (frames_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Frame& parent = frames_.back();
    if (parent.array) {
      auto& elements = parent.value->get_ref<Json::array_t&>();
      elements.emplace_back(std::forward<Value>(value));
      return &elements.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  bool open(Json::value_t type) {
    if (frames_.size() == kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    // The path is one string cut back as containers close, so that its memory stays within the
    // depth times a key's length.
    const std::size_t parent_path_length = path_.size();
    if (!rule_.watched.empty() && !frames_.empty()) {
      if (frames_.back().array) {
        path_ += "[]";
      } else {
        if (!path_.empty())
          path_ += '/';
        path_ += last_key_;
      }
    }
    Frame frame{place(type), type == Json::value_t::array, parent_path_length};
    if (!rule_.watched.empty()) {
      const auto found =
          std::ranges::find(rule_.watched, std::string_view(path_), &WatchedKeys::path);
      frame.watched = found == rule_.watched.end() ? nullptr : &*found;
    }
    frames_.push_back(frame);
    return true;
  }

  bool close() {
    if (!rule_.watched.empty())
      path_.resize(frames_.back().parent_path_length);
    frames_.pop_back();
    return true;
  }

  [[nodiscard]] bool refuses_repeat(const Frame& frame, std::string_view name) const {
    return rule_.all || (frame.watched &&
                         std::ranges::find(frame.watched->keys, name) != frame.watched->keys.end());
  }

  Json& root_;
  RepeatRule rule_;
  std::vector<Frame> frames_;
  Json* member_ = nullptr;  // the member of the innermost object that the next value fills
  std::string last_key_;
  std::string path_;
  bool too_deep_ = false;
  std::string error_;
  std::optional<std::string> duplicate_;
};

std::expected<Json, std::string> parse_with(std::string_view text, RepeatRule rule) {
  Json root;
  DocumentBuilder builder(root, rule);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text, &builder);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (builder.too_deep())
    return std::unexpected(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
  if (!parsed)
    return std::unexpected(builder.error());
  if (builder.duplicate())
    return std::unexpected(fmt::format("duplicate field `{}`", *builder.duplicate()));
  return root;
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  return parse_with(text, {});
}

Json parse_json_or_discarded(std::string_view text) {
  auto parsed = parse_json(text);
  return parsed ? std::move(*parsed) : Json(Json::value_t::discarded);
}

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  return parse_with(text, {.all = true});
}

std::expected<Json, std::string> parse_json_refusing_repeats(std::string_view text,
                                                             std::span<const WatchedKeys> watched) {
  return parse_with(text, {.watched = watched});
}

}  // namespace vantoria
