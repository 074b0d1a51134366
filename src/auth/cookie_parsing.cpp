#include "auth/cookie_parsing.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/ascii_text.h"
#include "platform/unicode_case.h"
#include "platform/utf8_text.h"
#include "state/json_reader.h"

namespace vantoria {

namespace {

using Json = nlohmann::json;

// Where an export says a cookie belongs. Header text says nothing; a whole browser's export
// holds every site's cookies, which must never reach Google.
enum class CookieSite { unnamed, google, other };

CookieSite site_of_domain(std::string_view domain) {
  std::string host = unicode_lower(trim_unicode_space(domain));
  if (host.starts_with('.'))
    host.erase(0, 1);
  return host == "google.com" || host.ends_with(".google.com") ? CookieSite::google
                                                               : CookieSite::other;
}

class CookieCollector {
 public:
  // A name held twice: Google's own wins over one that names no site; otherwise the later wins.
  void add(std::string_view name, std::string_view value, CookieSite site) {
    name = trim_unicode_space(name);
    value = trim_unicode_space(value);
    if (name.empty() || value.empty())
      return;
    found_ = true;
    if (site == CookieSite::other)
      return;
    std::string key(name);
    if (site == CookieSite::unnamed && from_google_.contains(key))
      return;
    if (site == CookieSite::google)
      from_google_.insert(key);
    cookies_.insert_or_assign(std::move(key), std::string(value));
  }
  // Whether any cookie was found, kept or not.
  [[nodiscard]] bool found_any() const { return found_; }
  [[nodiscard]] CookieMap take() { return std::move(cookies_); }

 private:
  CookieMap cookies_;
  std::set<std::string> from_google_;
  bool found_ = false;
};

// Exports name the site under "domain" (extensions), "host" or "host_key" (browsers' own
// stores), in any case.
bool is_site_key(std::string_view key) {
  return equals_ignoring_ascii_case(key, "domain") || equals_ignoring_ascii_case(key, "host") ||
         equals_ignoring_ascii_case(key, "host_key");
}

// A cookie is Google's only when every site key it holds names Google.
CookieSite site_of_element(const Json& element) {
  CookieSite site = CookieSite::unnamed;
  for (const auto& [key, value] : element.items()) {
    if (!is_site_key(key))
      continue;
    if (!value.is_string())
      return CookieSite::other;
    if (site_of_domain(value.get_ref<const std::string&>()) == CookieSite::other)
      return CookieSite::other;
    site = CookieSite::google;
  }
  return site;
}

void read_json_form(std::string_view text, CookieCollector& cookies) {
  const bool array = text.starts_with('[') && text.ends_with(']');
  const bool object = text.starts_with('{') && text.ends_with('}');
  if (!array && !object)
    return;
  const Json document = parse_json_or_discarded(text);
  if (document.is_discarded())
    return;
  if (document.is_object()) {
    for (const auto& [name, value] : document.items()) {
      if (value.is_string())
        cookies.add(name, value.get_ref<const std::string&>(), CookieSite::unnamed);
    }
  } else if (document.is_array()) {
    for (const auto& element : document) {
      if (!element.is_object())
        continue;
      const auto name = element.find("name");
      const auto value = element.find("value");
      if (name != element.end() && name->is_string() && value != element.end() &&
          value->is_string()) {
        cookies.add(name->get_ref<const std::string&>(), value->get_ref<const std::string&>(),
                    site_of_element(element));
      }
    }
  }
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

void read_line_form(std::string_view text, CookieCollector& cookies) {
  for (std::string_view line : split(text, '\n')) {
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    line = trim_unicode_space(line);
    // Browser exports mark HttpOnly cookies (Google's session cookies among them) with this
    // prefix on the domain; such a line is a cookie line, any other "#" line a comment.
    const bool http_only = line.starts_with(kHttpOnlyPrefix);
    if (http_only)
      line.remove_prefix(kHttpOnlyPrefix.size());
    if (line.empty() || line.starts_with('#'))
      continue;
    const auto fields = split(line, '\t');
    if (http_only && fields.size() < 7)
      continue;
    if (fields.size() >= 7) {
      cookies.add(fields[5], fields[6], site_of_domain(fields[0]));
      continue;
    }
    for (std::string_view piece : split(line, ';')) {
      piece = trim_unicode_space(piece);
      const auto eq = piece.find('=');
      if (eq != std::string_view::npos)
        cookies.add(piece.substr(0, eq), piece.substr(eq + 1), CookieSite::unnamed);
    }
  }
}

bool is_control(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c < 32 && c != '\t') || c == 127;
}

}  // namespace

CookieMap parse_cookie_text(std::string_view text) {
  CookieCollector cookies;
  read_json_form(text, cookies);
  // JSON whose cookies are all another site's is not read again as header text.
  if (!cookies.found_any())
    read_line_form(text, cookies);
  return cookies.take();
}

bool has_session_cookie(const CookieMap& cookies) {
  constexpr std::string_view kExact[] = {"SID", "HSID", "SSID", "APISID", "SAPISID"};
  return std::ranges::any_of(cookies, [&](const auto& cookie) {
    const std::string name = unicode_upper(cookie.first);
    return std::ranges::find(kExact, name) != std::end(kExact) ||
           name.find("1PSID") != std::string::npos || name.find("3PSID") != std::string::npos;
  });
}

std::string cookie_header(const CookieMap& cookies) {
  std::string header;
  for (const auto& [name, value] : cookies) {
    if (!header.empty())
      header += "; ";
    header += name;
    header += '=';
    header += value;
  }
  return header;
}

bool has_control_character(const CookieMap& cookies) {
  return std::ranges::any_of(cookies, [](const auto& cookie) {
    return std::ranges::any_of(cookie.first, is_control) ||
           std::ranges::any_of(cookie.second, is_control);
  });
}

std::string display_name_from_email(std::string_view email) {
  std::string local(email.substr(0, email.find('@')));
  std::ranges::replace(local, '.', ' ');
  std::string name;
  for (const auto word : split_unicode_space(local)) {
    if (!name.empty())
      name += ' ';
    name += capitalize_first(word);
  }
  return name.empty() ? "Google User" : name;
}

}  // namespace vantoria
