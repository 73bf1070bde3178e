/*
 * Makes throwaway certificates with openssl and runs an httplib server on a thread of its own. A
 * server takes its port in bind(), accepts in start() and is joined in stop(), which the
 * destructor calls too. The address functions give a usable port only after bind() or start().
 */
#include "tests/support/loopback_server.h"

#include <stdexcept>

#include "platform/process.h"

namespace vesk::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs openssl three times in a fixed order: the CA's key and certificate, the server's key and
// signing request, then the signature, which needs the files of both.
TestCertificates::TestCertificates(const fs::path& dir, const std::string& alt_names) {
  fs::create_directories(dir);
  ca_cert = dir / "ca.pem";
  fs::path ca_key = dir / "ca.key";
  server_cert = dir / "server.pem";
  server_key = dir / "server.key";
  fs::path csr = dir / "server.csr";
  fs::path ext = dir / "server.ext";
  {
    // The extensions go through a file because they are added at signing; it must be closed before
    // openssl reads it.
    std::FILE* f = std::fopen(ext.c_str(), "w");
    std::fputs(("subjectAltName=" + alt_names +
                "\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
                   .c_str(),
               f);
    std::fclose(f);
  }
  auto run = [](std::vector<std::string> argv) {
    auto r = process::run_capture(argv, 60s);
    if (r.exit_code != 0) throw std::runtime_error("openssl failed: " + r.err);
  };
  run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       ca_key.string(), "-out", ca_cert.string(), "-days", "2", "-subj", "/CN=Vesk Test CA",
       // What clients with strict X.509 checks require of a CA.
       "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       server_key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
  run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca_cert.string(), "-CAkey", ca_key.string(),
       "-CAcreateserial", "-out", server_cert.string(), "-days", "2", "-extfile", ext.string()});
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(const TestCertificates& certs)
    : server_(std::make_unique<httplib::SSLServer>(certs.server_cert.c_str(), certs.server_key.c_str())), tls_(true) {
  // httplib reports a bad certificate or key through is_valid() and not by throwing.
  if (!server_->is_valid()) throw std::runtime_error("cannot load the test certificate");
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  server_->stop();
  // The joinable check lets stop() be called again, or on a server that was never started.
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::serve_folder(const std::string& prefix, const fs::path& folder) {
  server_->set_mount_point(prefix, folder.string());
}

void LoopbackServer::bind() {
  // A second call keeps the port, so an address handed out after bind() still holds once start()
  // runs.
  if (port_ > 0) return;
  // An idle kept-alive connection occupies its worker for about a second at most, which keeps the
  // join in stop() short.
  server_->set_keep_alive_timeout(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
}

void LoopbackServer::start() {
  bind();
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop runs is ignored by the server, which would
  // leave the destructor waiting forever: return only once it is running.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("loopback server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string LoopbackServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace vesk::test
