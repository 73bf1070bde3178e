// Downloading and verifying a 100 MB update from a loopback HTTPS server: the
// application's pass (signed manifest, streamed download with SHA-256, rename)
// against the same work by hand with curl, sha256sum and openssl pkeyutl.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/core/base64.h"
#include "app/core/json_forms.h"
#include "app/core/sha256.h"
#include "app/update/update_check.h"
#include "platform/process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signing.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk;

// Decimal megabytes. Both benchmarks report their throughput against this one size, so their rates
// can be compared.
constexpr size_t kUpdateBytes = 100 * 1000 * 1000;

// Both handlers capture this and read file and manifest when a request comes in, so the manifest
// may be filled in after the server has started, as long as the object stays in place.
struct Fixture {
  Fixture() {
    file.resize(kUpdateBytes);
    // A repeatable pattern, so the hash is the same on each run: i = 42 gives 5502 >> 7 = 42 and i
    // = 43 gives 5633 >> 7 = 44. The cast keeps the low eight bits.
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 131) >> 7);
    server.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(manifest, "application/json");
    });
    server.server().Get("/Vesk.AppImage", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(file, "application/octet-stream");
    });
    server.start();
    origin = server.origin() + "/";
    payload =
        Json{{"version", "9.0.0"},
             {"appimage", {{"url", origin + "Vesk.AppImage"}, {"sha256", sha256_hex(file)}, {"size", file.size()}}}};
    manifest = to_indented_json(key.signed_document(payload));
    // The signature covers exactly the bytes of canon.bin, so openssl checks that file and not the
    // indented manifest.
    test::write_file(dir / "canon.bin", to_canonical_json(payload));
    test::write_file(dir / "sig.bin", key.sign(to_canonical_json(payload)));
    // The public key as openssl reads it: the DER prefix of an Ed25519 key, then its 32 bytes.
    test::write_file(dir / "pub.der", std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) +
                                          decode_base64_strict(key.public_key_b64()).value_or(""));
    process::SpawnOptions in_dir;
    in_dir.cwd = dir.path();
    process::run_capture({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", "pub.der", "-out", "pub.pem"},
                         std::chrono::seconds(30), std::nullopt, in_dir);
  }
  ~Fixture() { server.stop(); }
  // Members are built in this order: certs needs dir's path, and server needs certs.
  test::TempDir dir;
  test::TestCertificates certs{dir.path()};
  test::LoopbackServer server{certs};
  test::TestSigningKey key;
  std::string file, origin, manifest;
  Json payload;
};

// Built on the first call and shared, so the file, its hash and the keys are made once, outside
// the timed loops.
Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

void BM_AppUpdatePass(benchmark::State& state) {
  Fixture& f = fixture();
  setenv("SSL_CERT_FILE", f.certs.ca_cert.c_str(), 1);
  for (auto _ : state) {
    // Clears the previous iteration's download. This falls inside the timed part.
    fs::remove_all(f.dir / "update");
    // A new record each time, at 1.0.0, below the manifest's 9.0.0, so an update is due.
    AppUpdateState record{[] { return std::optional<std::string>("1.0.0"); }};
    UpdateCheckOptions o;
    o.origin = f.origin;
    o.public_key = f.key.public_key_b64();
    o.dest_dir = f.dir / "update";
    if (run_app_update_check(record, o) != "ready") state.SkipWithError("the pass did not end ready");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUpdateBytes));
}
BENCHMARK(BM_AppUpdatePass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlSha256sumOpenssl(benchmark::State& state) {
  Fixture& f = fixture();
  // The && chain stops at the first failing step and passes on its exit code; -f makes curl fail
  // on HTTP errors too.
  std::string script =
      "curl -sf --cacert '" + f.certs.ca_cert.string() + "' -o latest.json '" + f.origin +
      "latest.json' && curl -sf --cacert '" + f.certs.ca_cert.string() + "' -o Vesk.AppImage '" + f.origin +
      "Vesk.AppImage' && sha256sum Vesk.AppImage > /dev/null && "
      "openssl pkeyutl -verify -pubin -inkey pub.pem -rawin -in canon.bin -sigfile sig.bin > /dev/null";
  process::SpawnOptions o;
  o.cwd = f.dir.path();
  for (auto _ : state) {
    auto r = process::run_capture({"sh", "-c", script}, std::chrono::seconds(120), std::nullopt, o);
    if (r.exit_code != 0) state.SkipWithError(("by hand failed: " + r.err).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUpdateBytes));
}
// The work runs in child processes, so wall time is what counts here, not this process's CPU time.
BENCHMARK(BM_CurlSha256sumOpenssl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
