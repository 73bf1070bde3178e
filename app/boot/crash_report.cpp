// The crash guard's instant report to the backend service, over HTTPS with
// libcurl (no event loop, no Qt: it must work while nothing else is up).
#include <curl/curl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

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

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// POSTs `body`; the HTTP status, or 0 when the request failed.
long post_json(const ReportEndpoint& endpoint, const std::string& body) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return 0;
  std::string api_key = "apikey: " + endpoint.key;
  curl_slist* headers = curl_slist_append(nullptr, api_key.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);
  std::string url = endpoint.url + "/functions/v1/report";

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // kSendTimeoutS on connecting and on each wait for data.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kSendTimeoutS));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kSendTimeoutS));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (usable_ca_bundle(endpoint.ca_bundle)) {
    // Exactly the shipped bundle; otherwise the library's default trust store.
    curl_easy_setopt(c, CURLOPT_CAINFO, endpoint.ca_bundle.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (curl_easy_perform(c) != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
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
