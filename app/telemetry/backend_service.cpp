#include "app/telemetry/backend_service.h"

#include "app/core/json_forms.h"
#include "app/core/json_parse.h"
#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/sites/url_split.h"
#include "app/tools/https.h"
#include "app/vesk_boot.h"

namespace vesk {
namespace {

constexpr std::size_t kAnswerMaxBytes = 1 << 20;  // a service answer is a small JSON object

Json payload_of(const std::string& raw) {
  try {
    Json value = parse_json_exact(raw.empty() ? std::string("{}") : raw);
    return value.is_object() ? value : Json::object();
  } catch (...) {
    return Json::object();
  }
}

// "scheme://authority" of a link, compared exactly (a port written out or
// left implicit is another origin, which is the safe side); empty without
// an authority.
std::string origin_of(const std::string& url) {
  std::optional<UrlParts> parts = split_url(url);
  if (!parts || parts->scheme.empty() || parts->netloc.empty()) return {};
  return parts->scheme + "://" + to_lower_ascii(parts->netloc);
}

}  // namespace

ServiceAnswer service_request(const std::string& method, const std::string& path, const Json* body,
                              const std::string& token) {
  std::string base = vesk_boot::supabase_url();
  if (base.empty()) return {};
  HttpRequest request;
  request.url = base + path;
  request.method = method;
  if (body) request.body = to_page_json(*body);  // ASCII with \u escapes
  request.headers = {{"apikey", vesk_boot::supabase_key()}, {"Content-Type", "application/json"}};
  if (!token.empty()) request.headers.push_back({"Authorization", "Bearer " + token});
  request.timeout = std::chrono::seconds(kServiceTimeoutS);
  // The key is never carried to another address, and a packet never turns
  // into a request without it: only a 307 or 308 within the service's own
  // origin is followed (method and body kept); any other redirect is an
  // answer of its own status.
  request.may_follow = [origin = origin_of(base)](const std::string&, const std::string& to, long status) {
    return (status == 307 || status == 308) && !origin.empty() && origin_of(to) == origin;
  };
  request.error_body_max_bytes = kAnswerMaxBytes;
  std::string raw;
  auto sink = [&](std::string_view chunk) {
    if (raw.size() < kAnswerMaxBytes) raw.append(chunk.substr(0, kAnswerMaxBytes - raw.size()));
  };
  try {
    if (!base.starts_with("https://")) throw HttpError(HttpError::Kind::Refused, "only HTTPS addresses are used");
    HttpResponse response = http_request(request, nullptr, sink);
    return {response.status, payload_of(raw)};
  } catch (const HttpError& e) {
    if (e.kind == HttpError::Kind::Status) return {e.status, payload_of(e.body)};
    app_log().warning("Supabase " + path + ": " + e.what());
    return {};
  } catch (...) {
    app_log().warning("Supabase " + path + ": " + current_exception_message());
    return {};
  }
}

ServiceRequest default_service_request() {
  return [](const std::string& method, const std::string& path, const Json& body) {
    return service_request(method, path, &body);
  };
}

}  // namespace vesk
