#pragma once
// The app's own origin. The bridge answers only pages of it and the view never leaves it.

#include <string_view>

namespace vantoria::shell {

inline constexpr std::string_view kAppScheme = "vantoria";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr const char* kAppEntryUri = "vantoria://localhost/";

// Only the app's own files, fonts and styles; images also from https (the user's avatar).
// Directives the web view does not know are left out (it logs each on every load):
// default-src 'none' covers them.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
    "img-src 'self' https:; connect-src 'self'; frame-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// True for vantoria://localhost/... exactly as written: no port, no user part, no other host,
// no escape in the host.
[[nodiscard]] bool is_app_uri(const char* uri);

}  // namespace vantoria::shell
