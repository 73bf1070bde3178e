#pragma once
// Response bodies of a hostile server, for the client-side bounds: one that
// never ends and one that trickles a byte at a time. Each counts what it
// sent and stops by itself after `give_up_bytes` or `give_up_after`, so a
// client without bounds fails its test instead of hanging it.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace vesk::test {

struct HostileBodyCounters {
  std::atomic<std::uint64_t> sent{0};
};

// 64 KiB blocks of `fill` as fast as the client takes them, chunked, no length.
inline void serve_endless_body(httplib::Server& server, const std::string& path, HostileBodyCounters& counters,
                               std::uint64_t give_up_bytes = 512ULL << 20, char fill = ' ') {
  server.Get(path, [&counters, give_up_bytes, fill](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [&counters, give_up_bytes, fill](size_t, httplib::DataSink& sink) {
                                       if (counters.sent >= give_up_bytes) return false;
                                       std::string block(65536, fill);
                                       counters.sent += block.size();
                                       return sink.write(block.data(), block.size());
                                     });
  });
}

// One byte every `pace`, chunked, until the client leaves or `give_up_after`.
inline void serve_trickling_body(httplib::Server& server, const std::string& path, HostileBodyCounters& counters,
                                 std::chrono::milliseconds pace = std::chrono::milliseconds(50),
                                 std::chrono::seconds give_up_after = std::chrono::seconds(30)) {
  server.Get(path, [&counters, pace, give_up_after](const httplib::Request&, httplib::Response& res) {
    auto until = std::chrono::steady_clock::now() + give_up_after;
    res.set_chunked_content_provider("application/json", [&counters, pace, until](size_t, httplib::DataSink& sink) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(pace);
      ++counters.sent;
      return sink.write(" ", 1);
    });
  });
}

}  // namespace vesk::test
