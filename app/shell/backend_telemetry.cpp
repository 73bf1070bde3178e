// The page's commands of telemetry, problem reports and diagnostics; the
// work lives in app/telemetry.
#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/core/threads.h"
#include "app/jobs/engine/gpu_diagnostics.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"
#include "app/telemetry/diagnostic_archive.h"
#include "app/telemetry/diagnostic_export.h"
#include "app/telemetry/problem_reports.h"
#include "app/telemetry/telemetry_session.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {
namespace {

std::string home_text() { return home_dir().string(); }

// The sources are functions, so filling this structure looks nothing up; the GPU snapshot, the
// Node path and the tool paths are fetched when the export calls them.
SystemFactSources fact_sources() {
  SystemFactSources s;
  s.gpu_snapshot = [] { return jobs::gpu_diagnostic_snapshot(); };
  s.node_runtime = [] { return node_runtime_path(); };
  s.binary_path = [](const std::string& name) { return get_binary_path(name); };
  return s;
}

// {"ok", "text"} and, when asked, the diagnostics a report would carry.
Json report_preview(bool with_diagnostics) {
  // The log text and the attachment are built under one try: if the diagnostics fail, the page
  // gets the error and no partial preview.
  try {
    const auto& data = app_folders().documents_dir;
    Json result = {{"ok", true}, {"text", report_log_preview(data, home_text())}};
    // The key is left out when diagnostics were not asked for, so a reader must test for its
    // presence and not expect a null.
    if (with_diagnostics) result["diagnostics"] = diagnostic_attachment(data, home_text());
    return result;
  } catch (const std::exception& e) {
    return {{"ok", false}, {"error", e.what()}};
  }
}

// Every failure that is a std::exception ends as a result with "ok" false, so the page can show it
// like a refused report.
Json send_report(const CommandArgs& a) {
  try {
    const auto& data = app_folders().documents_dir;
    // A copy, because the reply line may be put in front of it below; the arguments themselves
    // stay as the page sent them.
    Json context = a.any("context");
    const Json& email = a.any("email");
    if (email.is_string() && !email.get<std::string>().empty()) {
      // The reply address travels in the text, where the user saw it.
      std::string line = "Reply to: " + email.get<std::string>();
      // With a context of "export page" the text becomes "Reply to: <email> | export page". An
      // empty context, or one that is not a text, gives way to the reply line alone. Without an
      // email the context goes on unchanged.
      context = context.is_string() && !context.get<std::string>().empty()
                    ? Json(line + " | " + context.get<std::string>())
                    : Json(line);
    }
    // Diagnostics are gathered only when asked for; otherwise a null is passed and the attachment
    // is never built.
    Json diagnostics = a.truthy("attach_diagnostics") ? diagnostic_attachment(data, home_text()) : Json(nullptr);
    return send_user_report(data, home_text(), a.any("kind"), a.any("message"), a.truthy("attach_log"),
                            a.any("error_code"), context, diagnostics);
  } catch (const std::exception& e) {
    app_log().error(std::string("send_report: ") + e.what());
    // The exception's text goes to the log, while the page gets the fixed message.
    return {{"ok", false}, {"error", kReportSendFailed}};
  }
}

Json open_support_link() {
  std::string link = support_link();
  if (link.empty()) return {{"ok", false}, {"error", "No support link is set up."}};
  try {
    process::SpawnOptions options;
    // The link is one element of the argument list and no shell reads it, so characters such as &
    // or ? in it need no quoting.
    options.argv = {"xdg-open", link};
    options.new_session = true;
    options.outlives_app = true;
    // Nothing waits for the child: "ok" true means that xdg-open was started, not that a browser
    // showed the page. The options let it live on in its own session after the application ends.
    process::ChildProcess::spawn(options)->detach();
    return {{"ok", true}};
  } catch (const std::exception& e) {
    app_log().error(std::string("open support link failed: ") + e.what());
    return {{"ok", false}, {"error", e.what()}};
  }
}

}  // namespace

void add_telemetry_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"export_diagnostic_report", {}, [](Backend&, const CommandArgs&) {
                  return export_diagnostic_report(app_folders().documents_dir, fact_sources());
                }});
  // The bare boolean is the page's answer; a key of any type is refused with false.
  registry.add({"telemetry_count", {{"key", Any}}, [](Backend&, const CommandArgs& a) {
                  return Json(telemetry_count(app_folders().documents_dir, a.any("key")));
                }});
  registry.add({"report_preview", {{"attach_diagnostics", Any, false}}, [](Backend&, const CommandArgs& a) {
                  return report_preview(a.truthy("attach_diagnostics"));
                }});
  // Kind and message have no default. A call that leaves out the two attach flags sends the log
  // but no diagnostics, so consent to diagnostics has to be given explicitly.
  registry.add({"send_report",
                {{"kind", Any},
                 {"message", Any},
                 {"attach_log", Any, true},
                 {"error_code", Any, nullptr},
                 {"context", Any, nullptr},
                 {"email", Any, nullptr},
                 {"attach_diagnostics", Any, false}},
                [](Backend&, const CommandArgs& a) { return send_report(a); }});
  registry.add({"open_support_link", {}, [](Backend&, const CommandArgs&) { return open_support_link(); }});
}

}  // namespace vesk
