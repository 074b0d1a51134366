#include "shell/app_origin.h"

namespace vantoria::shell {

bool is_app_uri(const char* uri) {
  if (uri == nullptr)
    return false;
  // Compared as written: the web view takes "local%68ost" for another host, so the check must
  // not decode it either. Only the end, a path, a query or a fragment may follow the host.
  std::string_view rest(uri);
  for (const std::string_view part : {kAppScheme, std::string_view("://"), kAppHost}) {
    if (!rest.starts_with(part))
      return false;
    rest.remove_prefix(part.size());
  }
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace vantoria::shell
