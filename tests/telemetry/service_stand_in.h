#pragma once
// The maker's backend service as a loopback HTTPS stand-in with a test CA:
// it records every request and answers the status it is told to. The
// settings that point the application at it are set while it lives.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/core/json_parse.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

struct ServiceCall {
  std::string method;
  std::string path;
  std::string api_key;
  std::string authorization;
  std::string raw_body;
  Json body;
};

class ServiceStandIn {
 public:
  ServiceStandIn() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      ServiceCall call{req.method, req.path, req.get_header_value("apikey"), req.get_header_value("Authorization"),
                       req.body,   nullptr};
      try {
        call.body = parse_json_exact(req.body);
      } catch (...) {
        call.body = nullptr;
      }
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
      }
      res.status = status.load();
      res.set_content("{\"accepted\": true}", "application/json");
      std::lock_guard lock(mutex_);
      if (!location_.empty()) {
        res.status = redirect_status_;
        res.set_header("Location", location_);
        location_.clear();
      }
    };
    // Every function, and any method: a request that arrives in a form the
    // service would refuse is recorded too.
    server_.server().Post(R"(/functions/v1/.+)", handler);
    server_.server().Get(R"(/functions/v1/.+)", handler);
    // The environment is complete before the server's threads start.
    server_.bind();
    url_ = std::make_unique<ScopedEnv>("SUPABASE_URL", server_.origin());
    server_.start();
  }
  // Stops serving for good (its threads are joined), so a test may then
  // change the environment.
  void stop() { server_.stop(); }
  std::vector<ServiceCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<ServiceCall> calls_to(const std::string& path) const {
    std::vector<ServiceCall> out;
    for (const ServiceCall& c : calls())
      if (c.path == path) out.push_back(c);
    return out;
  }
  std::string origin() const { return server_.origin(); }
  // The next request is answered `redirect_status` with this Location; the
  // ones after it as before.
  void redirect_next(int redirect_status, std::string location) {
    std::lock_guard lock(mutex_);
    redirect_status_ = redirect_status;
    location_ = std::move(location);
  }
  std::atomic<int> status{200};

 private:
  TempDir cert_dir_;
  TestCertificates certs_{cert_dir_.path()};
  // Declared before the server, so they are restored after it has stopped.
  ScopedEnv trust_{"SSL_CERT_FILE", certs_.ca_cert.string()};
  ScopedEnv key_{"SUPABASE_KEY", "sb_publishable_test"};
  std::unique_ptr<ScopedEnv> url_;  // once the server has its port
  int redirect_status_ = 0;
  std::string location_;
  LoopbackServer server_{certs_};
  mutable std::mutex mutex_;
  std::vector<ServiceCall> calls_;
};

}  // namespace vesk::test
