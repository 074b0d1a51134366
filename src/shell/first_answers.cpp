#include "shell/first_answers.h"

#include <nlohmann/json.hpp>

namespace vantoria::shell {

std::string first_answers_script(const std::vector<FirstAnswer>& answers) {
  nlohmann::json entries = nlohmann::json::array();
  for (const FirstAnswer& answer : answers) {
    std::string key(answer.ask.command);
    key += ' ';
    key += answer.ask.args_json;
    entries.push_back({key, answer.reply});
  }
  // JSON text is a JavaScript literal; the relay (kIsolatedScript) looks the map up lazily.
  return R"js((() => {
  if (window.top !== window || location.protocol !== "vantoria:" || location.host !== "localhost") {
    return;
  }
  globalThis.__vantoriaFirstAnswers = new Map()js" +
         entries.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + R"js();
})();)js";
}

}  // namespace vantoria::shell
