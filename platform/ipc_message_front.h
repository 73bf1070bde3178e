#pragma once
// The accepting end of a local channel whose clients each send one
// message: every client is accepted as soon as it connects, and one reader
// thread waits on all of them at once, so a client that stays silent or
// trickles holds no thread and delays no other. A message must be whole
// within its deadline (from the accept); the reader holds a bounded number
// of clients and of their bytes (over either bound it first reads what has
// come, then lets the oldest go). Each whole message goes to the caller
// with its client's handle, on the reader thread and in the order the
// messages were read. A message that is whole when its client is accepted,
// while no earlier client is still being read, goes to the caller at once
// from the accepting thread (a client writes as soon as it connects: that
// saves the reader's wake-up and keeps the order). The destructor stops
// accepting, releases the clients still being read and joins both threads.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc.h"

namespace vesk::ipc {

struct MessageFrontOptions {
  std::string name;  // of the channel
  // Handed to create_pipe_server (they matter only on Windows).
  bool duplex = false;
  int max_instances = 1;
  int buffer = 4096;
  std::chrono::milliseconds deadline{static_cast<long long>(kClientDeadlineSeconds * 1000)};
  std::size_t max_clients = 256;
  std::size_t max_buffered_bytes = std::size_t{32} * 1024 * 1024;
  // The pause before trying again when the channel cannot be had.
  std::chrono::milliseconds retry{2000};
};

class MessageFront {
 public:
  // How many more bytes a client's message needs after `received`; 0 when
  // it is whole. Each read takes at most that many (never a byte beyond).
  using Rest = std::function<std::size_t(const std::string& received)>;
  // A whole message; the receiver owns the handle and releases it.
  using OnMessage = std::function<void(Handle client, std::string message)>;

  MessageFront(MessageFrontOptions options, Rest rest, OnMessage on_message);
  ~MessageFront();
  MessageFront(const MessageFront&) = delete;
  MessageFront& operator=(const MessageFront&) = delete;

  // Clients being read after the reader's last pass (figures and tests).
  std::size_t clients_being_read() const { return held_count_.load(); }

 private:
  struct Client {
    Handle handle = 0;
    int socket = -1;  // the handle's, looked up once
    std::string received;
    std::chrono::steady_clock::time_point deadline;
  };

  enum class Read { Whole, Gone, More };

  void accept_clients();
  // A client just accepted: true when it was done with at once (its
  // message whole, or the client gone), false when it is left to the reader.
  bool take_at_once(Client& c);
  void read_clients();
  // Reads what has come, up to the message's end and never past it.
  Read read_available(Client& c);
  void deliver(Client& c);
  // Waits for bytes from the clients or for a new one, not at all when
  // `at_once`; false when waiting failed for good.
  bool wait_for_bytes(std::vector<pollfd>& polled, bool at_once);
  // One read; true when the client is done with (whole, gone or refused).
  bool read_from(Client& c);
  void make_room();
  void wake();

  MessageFrontOptions options_;
  Rest rest_;
  OnMessage on_message_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> accepting_{true};
  int wake_fd_ = -1;

  std::mutex inbox_mutex_;
  std::vector<Client> inbox_;
  std::vector<Client> held_;  // the reader thread's own
  std::size_t held_bytes_ = 0;
  std::atomic<std::size_t> held_count_{0};
  // Clients handed to the reader and not yet done with: the accepting
  // thread delivers at once only when there is none, so no message overtakes
  // an earlier one.
  std::atomic<std::size_t> with_reader_{0};

  std::thread acceptor_;
  std::thread reader_;
};

}  // namespace vesk::ipc
