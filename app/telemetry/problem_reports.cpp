/*
 * Builds the JSON body of a problem report and posts it, falling back to the telemetry queue when
 * the service can't take it. send_user_report prepares the user's text, takes the log from
 * report_log_preview, has telemetry_report assemble the body and then decides by the HTTP status.
 * The install id and the session's log offset come from the shared telemetry record and are read
 * under its mutex.
 */
#include "app/telemetry/problem_reports.h"

#include <fstream>
#include <mutex>

#include "app/core/json_values.h"
#include "app/core/regex.h"
#include "app/core/service_settings.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/telemetry/crash_log.h"
#include "app/telemetry/diag_scrub.h"
#include "app/telemetry/diagnostic_archive.h"
#include "app/telemetry/telemetry_packets.h"
#include "app/telemetry/telemetry_record.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

// A string comes back without JSON quotes and null as ""; other values are dumped, so the number
// 42 becomes "42".
std::string text_form(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// The offset counts bytes and may land inside a multi-byte character, so the text goes through
// utf8_with_replacement. A failed open throws, which sends telemetry_log_tail to its fallback.
std::string read_from(const fs::path& file, std::uintmax_t offset) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return utf8_with_replacement(bytes);
}

}  // namespace

Json telemetry_report(const std::string& source, const std::string& kind, const std::string& message, const Json& log,
                      const std::string& home, const std::optional<Json>& machine, const Json& error_code) {
  Json facts = machine ? *machine : telemetry_machine();
  {
    TelemetryRecord& r = telemetry_record();
    std::lock_guard lock(r.mutex);
    if (!r.install_id.empty()) facts["install_id"] = r.install_id;
  }
  std::string version = app_version().value_or("");
  Json report = {
      {"source", source}, {"kind", kind},     {"app_version", version.empty() ? "0.0.0" : version},
      {"os", "linux"},    {"machine", facts}, {"message", utf8_prefix(diag_scrub(message, home), kReportMessageMax)},
      {"log", log}};
  static const Regex code_pattern("[A-Za-z0-9_.-]{1,64}");
  // A code that doesn't fit the pattern is left out, and the report still goes without it.
  if (json_truthy(error_code)) {
    std::string code = text_form(error_code);
    if (code_pattern.full_match(code)) report["error_code"] = code;
  }
  return report;
}

std::string telemetry_log_tail(const fs::path& data_dir, const std::string& home, std::optional<std::uintmax_t> start) {
  fs::path log = data_dir / "app.log";
  if (start && *start > 0) {
    std::error_code ec;
    auto size = fs::file_size(log, ec);
    // A start beyond the current size means the file was replaced by a shorter one, so the offset
    // no longer applies.
    if (!ec && *start <= size) {
      try {
        // Reads at most twice the limit, which leaves room for scrubbing to shorten the text. With
        // a size of 200000 and a start of 50000, reading begins at 140000.
        std::uintmax_t from = size > 2 * kTelemetryLogMax ? std::max(*start, size - 2 * kTelemetryLogMax) : *start;
        return utf8_suffix(diag_scrub(read_from(log, from), home), kTelemetryLogMax);
      } catch (...) {
        // Rotated or unreadable since: the end of the file below.
      }
    }
  }
  try {
    return utf8_suffix(diag_scrub(diag_read_tail(log, kTelemetryLogMax), home), kTelemetryLogMax);
  } catch (...) {
    return {};
  }
}

std::string report_log_preview(const fs::path& data_dir, const std::string& home) {
  Json machine = telemetry_machine();
  std::string version = app_version().value_or("");
  std::string header = "Vesk " + (version.empty() ? std::string("?") : version) + " - " +
                       machine.value("os_version", std::string("linux")) + " - " + machine.value("arch", std::string());
  std::optional<std::uintmax_t> start;
  {
    TelemetryRecord& r = telemetry_record();
    std::lock_guard lock(r.mutex);
    // Copied out so the record's mutex isn't held while the log is read and scrubbed.
    start = r.log_offset;
  }
  return utf8_suffix(header + "\n" + telemetry_log_tail(data_dir, home, start), kTelemetryLogMax);
}

Json send_user_report(const fs::path& data_dir, const std::string& home, const Json& kind_value, const Json& message,
                      bool attach_log, const Json& error_code, const Json& context, const Json& diagnostics,
                      const ServiceRequest& request) {
  std::string kind = kind_value == "error" || kind_value == "general" ? kind_value.get<std::string>() : "general";
  std::string text = trim_unicode(json_truthy(message) ? text_form(message) : std::string());
  if (json_truthy(context))
    text = trim_unicode("[" + utf8_prefix(text_form(context), kReportContextMax) + "]\n" + text);
  Json log = attach_log ? Json(report_log_preview(data_dir, home)) : Json(nullptr);
  // An attached log is enough without any text, because the preview is never empty: it is built
  // with a header line.
  if (text.empty() && (log.is_null() || log.get<std::string>().empty()))
    return {{"ok", false}, {"error", "Tell us what happened."}};
  Json body = telemetry_report("user", kind, text, log, home, std::nullopt, error_code);
  // A report with only a log carries no message key at all.
  if (body["message"].get<std::string>().empty()) body.erase("message");
  if (diagnostics.is_object() && !diagnostics.empty()) body["diagnostics"] = diag_scrub_json(diagnostics, home);
  long status = request("POST", "/functions/v1/report", body).status;
  if (status >= 200 && status <= 299) return {{"ok", true}};
  // Status 0 counts as no answer and is queued like a server error. Other answers outside 2xx,
  // such as 400, are reported to the user and not queued.
  if (status == 0 || status >= 500) {
    // The body's source is "user", so the queue accepts it even with telemetry off; false here
    // means the write failed.
    if (!telemetry_queue(data_dir, "report", body)) throw std::runtime_error("the report could not be queued");
    return {{"ok", true}, {"queued", true}};
  }
  return {{"ok", false}, {"error", kReportSendFailed}};
}

std::string support_link() { return service_setting("SUPPORT_DISCORD_URL"); }

}  // namespace vesk
