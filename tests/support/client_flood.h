#pragma once
// A bounded flood of hostile clients against a server on 127.0.0.1 (or a
// local stream socket), driven by one thread: `count` connections that stay
// silent, send a request head one line per `pace` and never end it, or send
// their requests at once and then read `read_bytes` of the answers per
// `pace`. Connections the server closes are counted (and, when asked, opened
// again at once). The flood stops by itself after `give_up_after` and in its
// destructor.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

enum class FloodKind {
  Silent,       // connect, send nothing
  SlowHeaders,  // "GET / HTTP/1.1", then one header line per pace, never the blank line
  SlowReader,   // `request` sent `requests` times at once (pipelined), answers read slowly
};

struct FloodOptions {
  int port = 0;           // on 127.0.0.1, unless
  std::string unix_path;  // a local stream socket is named

  std::size_t count = 100;
  FloodKind kind = FloodKind::SlowHeaders;
  std::chrono::milliseconds pace{300};
  std::chrono::seconds give_up_after{20};
  bool reconnect = false;  // open a new connection as soon as one is dropped
  // SlowReader: the request (whole, with its Host), how many times it is
  // sent, and how much of the answers is read per pace.
  std::string request;
  std::size_t requests = 1;
  std::size_t read_bytes = 4096;
};

// "GET <path> HTTP/1.1" with the Host of 127.0.0.1:<port>, kept alive.
std::string plain_request(int port, const std::string& path, const std::string& more_headers = "");

class ClientFlood {
 public:
  explicit ClientFlood(FloodOptions options);
  ~ClientFlood();
  ClientFlood(const ClientFlood&) = delete;
  ClientFlood& operator=(const ClientFlood&) = delete;

  // Connections the flood holds open now.
  std::size_t open_connections() const { return open_; }
  // Connections the server closed (or answered) so far.
  std::size_t dropped_by_server() const { return dropped_; }
  // Connections opened in all.
  std::size_t opened() const { return opened_; }
  // Whether every one of the first `count` connections is up.
  bool connected() const { return opened_ >= options_.count; }
  void stop();

 private:
  void run();
  int connect_one();
  std::size_t read_slowly(std::vector<int>& fds, bool read);

  FloodOptions options_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> open_{0}, dropped_{0}, opened_{0};
  std::thread thread_;
};

// One GET from a well-behaved client with its own time-out: the status, or
// nothing when the server did not answer in time.
std::optional<int> plain_get_status(int port, const std::string& path,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(3));

// Threads of this process now (from /proc/self/task).
std::size_t process_thread_count();

}  // namespace vesk::test
