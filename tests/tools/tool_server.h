#pragma once
// The maker's download server as a loopback HTTPS stand-in: it serves the
// tool manifest at /latest-linux.json and tool files at /files/<name>, and
// counts the requests for each path. The test CA is trusted through
// SSL_CERT_FILE (the tool opener trusts the system store only), and
// VESK_BIN_MANIFEST points the installer at the manifest. A GUI test program
// (whose environment is fixed before its threads start) passes
// kKeepEnvironment, makes its certificates where its SSL_CERT_FILE points, and
// gives the manifest link and the CA to what it starts itself. The
// environment is set after the port is taken and before the serving threads
// start, and restored after they end.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/core/json.h"
#include "app/core/json_forms.h"
#include "app/core/sha256.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/tools/tool_test_support.h"

namespace vesk::test {

class ToolServer {
 public:
  static constexpr bool kKeepEnvironment = false;
  // Sets the environment a test wants instead (its ScopedEnvs must outlive
  // the server); called once the manifest link is known, before serving.
  using SetEnvironment = std::function<void(ToolServer&)>;

  explicit ToolServer(const std::filesystem::path& cert_dir, bool set_environment = true)
      : ToolServer(cert_dir,
                   set_environment ? SetEnvironment(&ToolServer::trust_and_point_at_manifest) : SetEnvironment()) {}

  ToolServer(const std::filesystem::path& cert_dir, const SetEnvironment& set_environment)
      : certs_(cert_dir), server_(certs_) {
    server_.server().Get("/latest-linux.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++requests_["/latest-linux.json"];
      res.set_content(manifest_, "application/json");
    });
    server_.server().Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++requests_[req.path];
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      auto pause = pauses_.find(req.matches[1]);
      if (pause == pauses_.end()) {
        res.set_content(it->second, "application/octet-stream");
        return;
      }
      // The first bytes, a silence, then the rest.
      auto [head_size, silence] = pause->second;
      res.set_content_provider(
          it->second.size(), "application/octet-stream",
          [bytes = it->second, head_size, silence](size_t offset, size_t, httplib::DataSink& sink) {
            size_t end = offset < head_size ? head_size : bytes.size();
            if (offset == head_size) std::this_thread::sleep_for(silence);
            return sink.write(bytes.data() + offset, end - offset);
          });
    });
    server_.bind();
    if (set_environment) set_environment(*this);
    server_.start();
  }
  // The server stops first: its handlers use the files, manifest and counts
  // until then.
  ~ToolServer() { stop(); }
  // Stops serving (for a test that changes the environment afterwards).
  void stop() { server_.stop(); }
  ToolServer(const ToolServer&) = delete;
  ToolServer& operator=(const ToolServer&) = delete;

  std::string manifest_url() const { return server_.url("/latest-linux.json"); }
  const std::filesystem::path& ca_cert() const { return certs_.ca_cert; }
  std::string file_url(const std::string& name) const { return server_.url("/files/" + name); }

  void put_file(const std::string& name, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    files_[name] = bytes;
  }
  // Serves `name` with a silence of `silence` after its first `head_size` bytes.
  void pause_file(const std::string& name, size_t head_size, std::chrono::milliseconds silence) {
    std::lock_guard lock(mutex_);
    pauses_[name] = {head_size, silence};
  }
  void set_manifest(const std::string& body) {
    std::lock_guard lock(mutex_);
    manifest_ = body;
  }
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }

  // An entry for a file served here, its hash and size taken from `bytes`
  // (which the server then serves under that name).
  Json entry(const std::string& name, const std::string& bytes, bool with_size = true) {
    put_file(name, bytes);
    Json e = Json::object();
    e["name"] = name;
    e["url"] = file_url(name);
    e["sha256"] = sha256_hex(bytes);
    if (with_size) e["size"] = bytes.size();
    return e;
  }
  // Serves {"payload": {"bin": entries}} (unsigned).
  void publish(const Json& entries) {
    Json doc = Json::object();
    doc["payload"] = Json::object();
    doc["payload"]["bin"] = entries;
    set_manifest(to_indented_json(doc));
  }

 private:
  void trust_and_point_at_manifest() {
    ca_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", certs_.ca_cert.string());
    manifest_env_ = std::make_unique<ScopedEnv>("VESK_BIN_MANIFEST", manifest_url());
  }

  TestCertificates certs_;
  LoopbackServer server_;
  std::unique_ptr<ScopedEnv> ca_;
  std::unique_ptr<ScopedEnv> manifest_env_;
  std::mutex mutex_;
  std::string manifest_ = "{}";
  std::map<std::string, std::string> files_;
  std::map<std::string, int> requests_;
  std::map<std::string, std::pair<size_t, std::chrono::milliseconds>> pauses_;
};

// `n` bytes of a repeating pattern, different for each seed.
inline std::string tool_bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7) % 251);
  return s;
}

}  // namespace vesk::test
