#pragma once
// The answers to the page's first asks, worked out while the web process starts.
//
// The head's early script asks the back end for what the first frame shows. Asked from the page,
// the answers came back after the bundle had begun to run more often than not, and an answer
// that arrives after the bundle ran leaves a moment in which WebKit draws an empty frame; on
// software GL that frame's composite is a shader compile, and the real frame waited 250 ms or more
// behind it. Worked out at start-up, they wait in the bridge's isolated world before the page's
// first script runs, and the page's first asks are answered from there without a round trip.

#include <string>
#include <string_view>
#include <vector>

namespace vantoria::shell {

struct FirstAsk {
  std::string_view command;
  std::string_view args_json;  // as the page's bridge sends it: JSON.stringify(args ?? {})
};

// What frontend/public/early-start.js asks, in its order.
inline constexpr FirstAsk kFirstAsks[] = {
    {"get_default_download_dir", "{}"},
    {"get_current_user", "{}"},
    {"get_max_concurrent_downloads", "{}"},
    {"get_max_concurrent_uploads", "{}"},
    {"get_transfer_snapshot", R"({"revision":0})"},
};

struct FirstAnswer {
  FirstAsk ask;
  std::string reply;  // the bridge's reply text: "R" and the JSON answer, or "E" and the error
};

// The isolated world's script that holds the answers, each taken once.
[[nodiscard]] std::string first_answers_script(const std::vector<FirstAnswer>& answers);

}  // namespace vantoria::shell
