// The crash guard's instant report to the backend service, over HTTPS with
// libcurl (no event loop, no Qt: it must work while nothing else is up). The
// module that drives libcurl is loaded from the program's folder by then.
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "app/core/curl_module.h"
#include "app/core/diagnostic_scrub.h"
#include "app/core/folders.h"
#include "app/core/json.h"
#include "app/core/json_forms.h"
#include "app/core/json_parse.h"
#include "app/core/text.h"
#include "app/vesk_boot.h"

namespace fs = std::filesystem;

namespace vesk::vesk_boot {
namespace {

constexpr std::size_t kMessageChars = 4000;
constexpr std::size_t kLogChars = 200000;

Json read_state(const fs::path& file) {
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Json::object();
    std::ostringstream text;
    text << in.rdbuf();
    Json state = parse_json_exact(text.str());
    return state.is_object() ? state : Json::object();
  } catch (...) {
    return Json::object();
  }
}

// Through a temporary file and a rename, so a crash never leaves half a state.
void write_state(const fs::path& file, const Json& state) {
  fs::create_directories(file.parent_path());
  fs::path tmp = file.string() + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << to_page_json(state);
    if (!out.flush()) throw std::runtime_error("cannot write the telemetry state");
  }
  fs::rename(tmp, file);
}

// A bundle that can serve as the trust store: a readable PEM file with a certificate.
bool usable_ca_bundle(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("-----BEGIN CERTIFICATE-----")) return true;
  return false;
}

// The report's cleaning: the guard's own home rule, then the application's
// scrubber (no link test this early: every link's query string goes).
std::string clean(const std::string& text) {
  static const SignedInLinkTest kEveryLink = [](std::string_view) { return true; };
  return scrub_diagnostic_text(scrub(text), home_dir().string(), kEveryLink);
}

// POSTs `body`; the HTTP status, or 0 when the request failed.
long post_json(const ReportEndpoint& endpoint, const std::string& body) {
  const CurlModule* curl = curl_module(base_dir());
  if (!curl) return 0;
  CurlExchange x;
  x.url = endpoint.url + "/functions/v1/report";
  x.method = "POST";
  x.body = body;
  x.header_lines = {"apikey: " + endpoint.key, "Content-Type: application/json"};
  x.protocols = "https";
  // kSendTimeoutS on connecting and on each wait for data.
  x.connect_timeout_ms = kSendTimeoutS * 1000L;
  x.low_speed_time_s = kSendTimeoutS;
  // Exactly the shipped bundle; otherwise the library's default trust store.
  if (usable_ca_bundle(endpoint.ca_bundle)) x.ca_file = endpoint.ca_bundle.string();
  CurlOutcome outcome = curl->perform(x);
  return outcome.failure == CurlFailure::None ? outcome.status : 0;
}

}  // namespace

ReportEndpoint default_endpoint() { return {supabase_url(), supabase_key(), base_dir() / "cacert.pem"}; }

bool send_crash_report(const fs::path& d, const std::string& block, const std::string& message,
                       const ReportEndpoint& endpoint) {
  try {
    if (endpoint.url.empty()) return false;  // no service configured: the block stays local
    // The user turned automatic reports off (the Help tab's privacy switch).
    Json settings = read_state(d / "app_settings.json");
    if (auto on = settings.find("telemetryEnabled"); on != settings.end() && *on == false) return false;
    fs::path t = d / "telemetry";
    Json state = read_state(t / "state.json");
    Json machine = Json::object();
    if (auto id = state.find("install_id"); id != state.end() && id->is_string() && !id->get<std::string>().empty())
      machine["install_id"] = *id;
    Json report = {
        {"source", "auto"},
        {"kind", "crash"},
        {"app_version", program_version().value_or("0.0.0")},
        {"os", "linux"},
        {"machine", machine},
        {"message", utf8_prefix(clean(message), kMessageChars)},
        {"log", utf8_suffix(clean(block), kLogChars)},
    };
    long status = post_json(endpoint, to_page_json(report));
    if (status < 200 || status > 299) return false;
    try {
      std::error_code ec;
      auto size = fs::file_size(d / "crash_log.txt", ec);
      state["crash_log_size"] = ec ? 0 : size;
      write_state(t / "state.json", state);
    } catch (...) {
      // The crash guard works without the log. The report went out; without the size
      // recorded, the next report only carries this log again.
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vesk::vesk_boot
