#pragma once
// Problem and crash reports for the backend service, the cleaned log text a
// report carries (the same text the page previews), and the support link.
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/telemetry/backend_service.h"

namespace vesk {

inline constexpr std::size_t kTelemetryLogMax = 30000;
inline constexpr std::size_t kReportMessageMax = 4000;
inline constexpr std::size_t kReportContextMax = 300;
inline constexpr const char* kReportSendFailed = "Couldn't send the report. Try again.";

// {source, kind, app_version, os, machine (+ install_id), message (cleaned,
// first 4000 characters), log (as given), error_code when valid}.
Json telemetry_report(const std::string& source, const std::string& kind, const std::string& message, const Json& log,
                      const std::string& home, const std::optional<Json>& machine = std::nullopt,
                      const Json& error_code = nullptr);

// The cleaned end of app.log since byte `start` (a session's first byte),
// else the file's last 30000 bytes; "" when there is no log.
std::string telemetry_log_tail(const std::filesystem::path& data_dir, const std::string& home,
                               std::optional<std::uintmax_t> start = std::nullopt);

// "Vesk <version> - <os_version> - <arch>\n" and the session's log tail,
// cut to its last 30000 characters.
std::string report_log_preview(const std::filesystem::path& data_dir, const std::string& home);

// A report the user writes: sent at once, queued when the service is offline
// or failing. {"ok": true[, "queued": true]} or {"ok": false, "error"}.
// `attach_diagnostics` adds the cleaned settings, system facts and recent
// failures of the diagnostic zip under "diagnostics".
Json send_user_report(const std::filesystem::path& data_dir, const std::string& home, const Json& kind,
                      const Json& message, bool attach_log, const Json& error_code = nullptr,
                      const Json& context = nullptr, const Json& diagnostics = nullptr,
                      const ServiceRequest& request = default_service_request());

// The support chat's link, the setting SUPPORT_DISCORD_URL ("" when unset).
std::string support_link();

}  // namespace vesk
