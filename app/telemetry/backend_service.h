#pragma once
// The one request to the maker's backend service: a JSON POST to one of its
// functions ("/functions/v1/telemetry", "/functions/v1/report") at the
// setting SUPABASE_URL, with the setting SUPABASE_KEY as "apikey". No
// address set: nothing is sent. HTTPS only, certificates always verified,
// 6 s per network step; a redirect is followed only when it is a 307 or 308
// within the service's own origin (the key stays with the service, and a
// POST keeps its body), any other answers its own status.
#include <functional>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

inline constexpr int kServiceTimeoutS = 6;

struct ServiceAnswer {
  long status = 0;                // 0: no HTTP answer (offline, unreachable, no address)
  Json payload = Json::object();  // the answer's JSON object, else empty
};

// Never throws for a network failure (status 0 and one warning line
// "Supabase <path>: <reason>"); a refused redirect answers its class, 300.
ServiceAnswer service_request(const std::string& method, const std::string& path, const Json* body,
                              const std::string& token = {});

// How the flush and the reports send; tests pass their own.
using ServiceRequest =
    std::function<ServiceAnswer(const std::string& method, const std::string& path, const Json& body)>;
ServiceRequest default_service_request();

}  // namespace vesk
