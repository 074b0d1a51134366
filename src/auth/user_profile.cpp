/*
 * Works out who signed in, from the ID token first and from profile requests if that is not
 * enough. decode_id_token_user reads the token's payload through decode_base64, ask_profile tries
 * one address at a time, and both build the user with map_user from a table of member names.
 * Failures along the way only lead to the next source, so resolve_oauth_user always has a user to
 * return, at worst the placeholder.
 */
#include "auth/user_profile.h"

#include <array>

#include "state/records_json.h"

namespace vantoria {

namespace {

// Knows the standard alphabet only; "-" and "_" give -1, which is why the ID token's payload is
// translated before decoding.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

std::optional<std::string> string_of(const Json& object, const char* key) {
  if (!object.is_object())
    return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

// Names the JSON members that hold each user field, so one routine can read answers of different
// shapes.
struct Mapping {
  const char* email;
  const char* name;
  const char* id;
  const char* id_fallback;  // nullptr: none
  const char* picture;
};

constexpr Mapping kIdTokenMapping{"email", "name", "sub", nullptr, "picture"};
constexpr Mapping kAboutMapping{"emailAddress", "displayName", "permissionId", nullptr,
                                "photoLink"};
constexpr Mapping kFlatMapping{"email", "name", "sub", "id", "picture"};

// A missing email becomes an empty string, which ask_profile takes as a sign of no usable user.
// The fallback id is tried only when the first is absent or not a string, and id and picture may
// stay absent.
GoogleUser map_user(const Json& source, const Mapping& mapping) {
  GoogleUser user;
  user.email = string_of(source, mapping.email).value_or("");
  user.name = string_of(source, mapping.name).value_or("Google User");
  user.id = string_of(source, mapping.id);
  if (!user.id && mapping.id_fallback)
    user.id = string_of(source, mapping.id_fallback);
  user.picture = string_of(source, mapping.picture);
  user.auth_method = "oauth";
  return user;
}

// One profile request; nullopt when it gives no usable user.
std::optional<GoogleUser> ask_profile(net::HttpClient& client, const std::string& url,
                                      std::string_view access_token) {
  net::Request request;
  request.url = url;
  request.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  const auto response = client.send(request);
  if (!response || response->status < 200 || response->status > 299)
    return std::nullopt;
  const Json answer = parse_json_or_discarded(response->body);
  if (answer.is_discarded())
    return std::nullopt;
  // The Drive answer wraps the profile in a "user" member while the userinfo answers are flat, so
  // the shape of the answer picks the table, not the address asked.
  GoogleUser candidate = answer.is_object() && answer.contains("user")
                             ? map_user(answer["user"], kAboutMapping)
                             : map_user(answer, kFlatMapping);
  if (candidate.email.empty())
    return std::nullopt;
  return candidate;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::array<int, 4> v{};
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // "=" only at the end of the last quantum, and at most two of them.
        if (!last || k < 2)
          return std::nullopt;
        ++padding;
        v[k] = 0;
        continue;
      }
      // Once a "=" has been seen, only further "=" may follow, so "TW=E" is refused.
      if (padding > 0)
        return std::nullopt;
      v[k] = base64_value(c);
      if (v[k] < 0)
        return std::nullopt;
    }
    // Four 6-bit values make 24 bits, read back as three bytes. "TWE=" gives 19, 22, 4 and 0,
    // which is 0x4D6100: "M", "a" and an empty low byte.
    const unsigned bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (padding == 2) {
      if ((bits & 0xFFFF) != 0)
        return std::nullopt;
      break;
    }
    out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding == 1) {
      // Bits that the padding leaves unused must be zero, so each byte string has one accepted
      // spelling: "TWF=" gives 0x4D6140 and is refused for its 0x40.
      if ((bits & 0xFF) != 0)
        return std::nullopt;
      break;
    }
    out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

std::optional<GoogleUser> decode_id_token_user(std::string_view id_token) {
  const auto first_dot = id_token.find('.');
  if (first_dot == std::string_view::npos)
    return std::nullopt;
  std::string payload(id_token.substr(first_dot + 1));
  // Keeps the part between the first and second dot; without a second dot the search gives npos
  // and the rest of the text is taken.
  payload = payload.substr(0, payload.find('.'));
  for (char& c : payload) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  // The payload comes without padding, which decode_base64 insists on: 10 characters get two "=".
  // A length of 9 gets three, which the decoder then refuses, as no valid text has that length.
  while (payload.size() % 4 != 0)
    payload += '=';
  const auto bytes = decode_base64(payload);
  if (!bytes)
    return std::nullopt;
  const Json claims = parse_json_or_discarded(*bytes);
  // An email that is missing or not a string rejects the whole token, so the profile requests get
  // their chance.
  if (claims.is_discarded() || !string_of(claims, "email"))
    return std::nullopt;
  return map_user(claims, kIdTokenMapping);
}

GoogleUser fallback_oauth_user() {
  return {"connected_user", "Connected Google User", "Google Drive User", std::nullopt, "oauth"};
}

GoogleUser resolve_oauth_user(const std::optional<std::string>& id_token,
                              std::string_view access_token, net::HttpClient* client,
                              const net::Endpoints& endpoints) {
  std::optional<GoogleUser> user;
  if (id_token)
    user = decode_id_token_user(*id_token);
  // An ID token that names a picture settles the matter without any network request.
  if (user && user->picture)
    return *user;
  if (client) {
    const std::string sources[] = {endpoints.openid + "/v1/userinfo",
                                   endpoints.google_api + "/oauth2/v3/userinfo",
                                   endpoints.google_api + "/drive/v3/about?fields=user"};
    // Asked in order, and the first usable answer replaces the ID token's user entirely; fields of
    // the two are not merged, and the answer need not have a picture.
    for (const auto& url : sources) {
      if (auto candidate = ask_profile(*client, url, access_token))
        return *candidate;
    }
  }
  // With no usable answer, a user from the ID token is still better than the placeholder, even
  // without a picture.
  return user ? *user : fallback_oauth_user();
}

}  // namespace vantoria
