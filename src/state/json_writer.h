#pragma once
// A compact JSON writer that appends to a text buffer in the exact form of the records: no
// whitespace, members in the order they are written, strings escaped minimally (", \, \b \t \n \f
// \r, other control bytes as \u00xx, everything else as UTF-8, the solidus unescaped). Invalid
// UTF-8 is written as U+FFFD, so no text can make a document unwritable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantoria {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& optional_string(const std::optional<std::string>& text);
  JsonWriter& number(std::uint64_t value);
  JsonWriter& signed_number(std::int64_t value);
  JsonWriter& optional_number(const std::optional<std::uint64_t>& value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // Appends already-written JSON text as one value.
  JsonWriter& raw(std::string_view json);

  // Convenience for the common "key then value" pairs.
  JsonWriter& field(std::string_view name, std::string_view text) { return key(name).string(text); }
  JsonWriter& field(std::string_view name, const std::string& text) {
    return key(name).string(text);
  }
  JsonWriter& field(std::string_view name, const char* text) { return key(name).string(text); }
  JsonWriter& field(std::string_view name, const std::optional<std::string>& text) {
    return key(name).optional_string(text);
  }
  JsonWriter& field(std::string_view name, std::uint64_t value) { return key(name).number(value); }

 private:
  void separate();
  std::string& out_;
  // Whether the next value at the current level needs a leading comma.
  bool need_comma_ = false;
};

// The text as a JSON string literal, quotes included.
[[nodiscard]] std::string json_quote(std::string_view text);

}  // namespace vantoria
