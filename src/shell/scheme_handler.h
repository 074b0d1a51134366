#pragma once
// Serves vantoria://localhost/ from the embedded front-end files.

#include <webkit2/webkit2.h>

namespace vantoria::shell {

// Registers the scheme as secure and CORS-enabled and answers every request from the file table.
void register_app_scheme(WebKitWebContext* context);

}  // namespace vantoria::shell
