#pragma once
// The bearer token of every upload-side Drive request, refreshed first when its in-memory expiry is
// unset or past, and the e-mail address of the signed-in account.

#include <expected>
#include <optional>
#include <string>

#include "core/app_handle.h"

namespace vantoria {

struct UploadCredentials {
  std::string access_token;
  std::optional<std::string> email;
};

// Holds the token-refresh lock throughout, so one refresh runs at a time and a second caller finds
// the first one's token fresh.
[[nodiscard]] std::expected<UploadCredentials, std::string> get_upload_credentials(
    const AppHandle& app);

}  // namespace vantoria
