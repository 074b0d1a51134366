#pragma once
// RFC 3339 date and time text: local time with its numeric offset (task records), or UTC with the
// numeric zero offset. The fraction has 3, 6 or 9 digits, the fewest that hold it exactly, and is
// left out when zero; the offset is never written as "Z".

#include <chrono>
#include <string>

namespace vantoria {

[[nodiscard]] std::string rfc3339_local(std::chrono::system_clock::time_point when);
[[nodiscard]] std::string rfc3339_utc(std::chrono::system_clock::time_point when);
[[nodiscard]] inline std::string rfc3339_local_now() {
  return rfc3339_local(std::chrono::system_clock::now());
}

}  // namespace vantoria
