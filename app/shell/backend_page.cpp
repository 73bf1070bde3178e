// The page's two reports to the backend: its log lines and the moment it has
// become interactive.
#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/core/result.h"
#include "app/core/text.h"
#include "app/shell/page_commands.h"
#include "app/shell/startup_profile.h"
#include "app/telemetry/telemetry_session.h"

namespace vesk {

namespace {

constexpr size_t kFrontendLogMax = 4000;

// The page's value as text, the way the page meant it: a null, false, zero or
// empty message counts as empty; other values in their JSON form.
std::string as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null() || (value.is_boolean() && !value.get<bool>())) return "";
  if (value.is_number() && value == 0) return "";
  if (value.is_boolean()) return "True";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Any level and message: the page's own log lines are never refused.
Json log_frontend(const Json& level, const Json& message) {
  try {
    std::string text = "[front] " + utf8_prefix(as_text(message), kFrontendLogMax);
    bool error = level.is_string() && to_lower_ascii(level.get<std::string>()) == "error";
    app_log().log(error ? LogLevel::Error : LogLevel::Warning, text);
    return ok_result();
  } catch (const std::exception& e) {
    return error_result(e.what());
  }
}

// The profile is written first, so that the start-up it measures ends with
// the page becoming interactive and not with the telemetry write after it.
Json report_frontend_ready() {
  startup_mark("frontend_interactive");
  write_startup_profile();
  telemetry_mark_ready(app_folders().documents_dir);
  return ok_result();
}

}  // namespace

void add_page_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"log_frontend", {{"level", Any}, {"message", Any}}, [](Backend&, const CommandArgs& a) {
                  return log_frontend(a.any("level"), a.any("message"));
                }});
  registry.add({"report_frontend_ready", {}, [](Backend&, const CommandArgs&) { return report_frontend_ready(); }});
}

}  // namespace vesk
