#pragma once
// A stand-in web server on 127.0.0.1 for tests: plain HTTP or HTTPS with a
// certificate from a test CA made at run time. Runs on its own thread from
// construction to destruction on a random free port.
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace vesk::test {

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost (or the subject alternative names given, in openssl's form),
// made with the openssl command line in `dir`.
struct TestCertificates {
  explicit TestCertificates(const std::filesystem::path& dir,
                            const std::string& alt_names = "IP:127.0.0.1,DNS:localhost");
  std::filesystem::path ca_cert;  // PEM bundle to trust
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

class LoopbackServer {
 public:
  LoopbackServer();                                        // HTTP
  explicit LoopbackServer(const TestCertificates& certs);  // HTTPS
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Register handlers before start(); files under `folder` are served at `prefix`.
  httplib::Server& server() { return *server_; }
  void serve_folder(const std::string& prefix, const std::filesystem::path& folder);
  // Takes the port without starting the serving thread, so that the owner can
  // put the address into the environment while it is the only thread.
  void bind();
  // Binds first when bind() was not called.
  void start();
  // Stops serving and waits for the handlers still running (the destructor
  // does it too); for owners whose handlers use members that go before it.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https).
  std::string origin() const;
  std::string url(const std::string& path) const { return origin() + path; }

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vesk::test
