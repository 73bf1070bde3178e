// Tool installer against the usual two-step by hand: one 200 MB tool served
// on loopback, installed by install_bins (streamed download, SHA-256 in
// the same pass, flushed to disk, renamed into place) and fetched with
// `curl -o` followed by `sha256sum`. Reports throughput and peak memory: the
// installer's growth of this process's peak RSS, and the larger of curl's and
// sha256sum's own peak RSS.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/core/folders.h"
#include "app/core/sha256.h"
#include "app/tools/tool_installer.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kToolBytes = 200u * 1024 * 1024;

// VmHWM is the kernel's high-water mark of this process's resident memory, in KiB, so a later
// reading minus an earlier one gives the growth of the peak. substr(6) drops "VmHWM:", and stol
// skips the blanks and stops before "kB". Without such a line the answer is 0.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A 200 MB file of random bytes and a loopback server streaming it from disk.
class ToolFixture {
 public:
  ToolFixture() {
    char pattern[] = "/tmp/vesk_bench_XXXXXX";
    dir_ = ::mkdtemp(pattern);
    file_ = dir_ / "tool.bin";
    // The digest is taken from the same chunks that are written, so the expected SHA-256 needs no
    // second read of the file.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    // Stays open until the constructor returns, when its destructor flushes the last bytes.
    // Requests come later, as callers get the URL only from a finished fixture.
    std::ofstream out(file_, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    // 200 chunks of 1 MiB make exactly 209715200 bytes. A kToolBytes that is no multiple of 1 MiB
    // would leave the file longer than the length the server declares.
    for (std::size_t done = 0; done < kToolBytes; done += chunk.size()) {
      RAND_bytes(reinterpret_cast<unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      EVP_DigestUpdate(md.get(), chunk.data(), chunk.size());
    }
    unsigned char digest[32];
    unsigned len = 0;
    EVP_DigestFinal_ex(md.get(), digest, &len);
    for (unsigned i = 0; i < len; ++i) {
      // Two digits and the terminator. The 32 digest bytes give 64 characters, and "%02x" keeps a
      // leading zero: 10 becomes "0a".
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", digest[i]);
      sha256_ += hex;
    }
    server_.Get("/tool.bin", [this](const httplib::Request&, httplib::Response& res) {
      // Each request has its own stream and read position. It is shared because the provider must
      // be copyable and an ifstream is not.
      auto in = std::make_shared<std::ifstream>(file_, std::ios::binary);
      res.set_content_provider(kToolBytes, "application/octet-stream",
                               [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // At most 64 KiB a call; the server calls again with a higher
                                 // offset until the declared length is sent. Small pieces matter
                                 // here, since the server's memory counts towards this process's
                                 // peak too.
                                 std::string buf(std::min<std::size_t>(length, 1 << 16), '\0');
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                 sink.write(buf.data(), static_cast<std::size_t>(in->gcount()));
                                 return true;
                               });
    });
    // Bound before the thread starts, so the port is known to url() without waiting for the other
    // thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ToolFixture() {
    // stop() makes listen_after_bind() return, without which join() would wait forever. The join
    // must come before the members go, as destroying a joinable thread ends the process.
    server_.stop();
    thread_.join();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tool.bin"; }
  const std::string& sha256() const { return sha256_; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_, file_;
  std::string sha256_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Built on the first call and shared by both benchmarks, so the file is generated once; it is torn
// down at normal exit.
ToolFixture& fixture() {
  static ToolFixture f;
  return f;
}

void BM_Installer(benchmark::State& state) {
  ToolFixture& f = fixture();
  fs::path bin = f.dir() / "installed";
  vesk::Json entries =
      vesk::Json::array({{{"name", "tool"}, {"url", f.url()}, {"sha256", f.sha256()}, {"size", kToolBytes}}});
  // Read after fixture(), so the memory used to generate and hash the file is already in the
  // baseline.
  long before = peak_rss_kib();
  for (auto _ : state) {
    // Clearing the previous round's install is left out of the time.
    state.PauseTiming();
    fs::remove_all(bin);
    state.ResumeTiming();
    auto installed = vesk::install_bins(entries, bin);
    if (installed.size() != 1) state.SkipWithError("not installed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kToolBytes));
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
// Wall-clock time, because much of the work runs on the server's thread, which this thread's CPU
// time would miss.
BENCHMARK(BM_Installer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlThenSha256sum(benchmark::State& state) {
  using vesk::process::run_capture;
  ToolFixture& f = fixture();
  fs::path out = f.dir() / "curl.bin";
  for (auto _ : state) {
    auto get = run_capture({"curl", "-s", "-o", out.string(), f.url()}, std::chrono::minutes(5));
    auto sum = run_capture({"sha256sum", out.string()}, std::chrono::minutes(5));
    // sha256sum prints 64 digits and then the file name, so the first 64 characters are the
    // digest. Empty output gives an empty string, which fails the comparison.
    if (get.exit_code != 0 || sum.out.substr(0, 64) != f.sha256()) state.SkipWithError("curl or sha256sum failed");
  }
  // For waited-for children ru_maxrss is the largest single peak, not a sum; Linux gives it in
  // KiB, hence the division by 1024.
  struct rusage children {};
  ::getrusage(RUSAGE_CHILDREN, &children);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kToolBytes));
  state.counters["peak_rss_MiB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_CurlThenSha256sum)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
