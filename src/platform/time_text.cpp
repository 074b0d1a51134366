/*
 * Writes a time point as RFC 3339 text; one formatter serves local time and UTC, which differ only
 * in the calendar conversion and the offset.
 */
#include "platform/time_text.h"

#include <ctime>

#include <fmt/format.h>

namespace vantoria {

namespace {

std::string format(std::chrono::system_clock::time_point when, bool local) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
  auto secs = duration_cast<seconds>(since_epoch);
  auto nanos = (since_epoch - secs).count();
  // duration_cast cuts toward zero, so a time before 1970 leaves a negative remainder. At -0.25 s,
  // secs is 0 and nanos -250000000; they become -1 and 750000000, which prints as second 59 and
  // ".750".
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  if (local) {
    localtime_r(&t, &tm);
  } else {
    gmtime_r(&t, &tm);
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  const long offset_minutes = local ? tm.tm_gmtoff / 60 : 0;
  // The sign is written apart because / and % would both carry it: -210 minutes gives magnitude
  // 210 and the text "-03:30".
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  out +=
      fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return out;
}

}  // namespace

std::string rfc3339_local(std::chrono::system_clock::time_point when) {
  return format(when, true);
}
std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  return format(when, false);
}

}  // namespace vantoria
