/*
 * Two threads share the clients of one local channel. The accepting thread makes a server handle,
 * waits for a client, then either finishes it on the spot or puts it in inbox_ under inbox_mutex_
 * and wakes the reader through an event descriptor. The reader moves the inbox into held_, polls
 * those sockets, reads without blocking, and delivers, drops or keeps each client. The counter
 * with_reader_ links the two: it goes up at the hand-over and down at the end of a reader pass.
 */
#include "platform/ipc_message_front.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/core/ignore_error.h"
#include "app/core/threads.h"
#include "platform/deadline_poll.h"

namespace vesk::ipc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 65536;

}  // namespace

MessageFront::MessageFront(MessageFrontOptions options, Rest rest, OnMessage on_message)
    : options_(std::move(options)),
      rest_(std::move(rest)),
      on_message_(std::move(on_message)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) throw std::runtime_error(std::string("cannot create an event descriptor: ") + std::strerror(errno));
  reader_ = std::thread([this] { run_guarded("channel clients", [this] { read_clients(); }); });
  acceptor_ = std::thread([this] {
    run_guarded("channel accept", [this] { accept_clients(); });
    // Cleared only once accept_clients has ended, since the destructor keeps stopping the
    // listening socket until it sees this.
    accepting_ = false;
  });
}

MessageFront::~MessageFront() {
  stopping_ = true;
  // The acceptor may be making the listening socket again just as it is
  // stopped: stop it until the acceptor has seen the flag.
  while (accepting_) {
    stop_pipe_server(options_.name);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The acceptor is joined first so that nothing can enter inbox_ afterwards; with the reader
  // joined too, the leftover clients are released without the lock.
  acceptor_.join();
  wake();
  reader_.join();
  for (Client& c : inbox_) disconnect_and_close(c.handle);
  ::close(wake_fd_);
}

void MessageFront::wake() {
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void MessageFront::accept_clients() {
  // Sleeps in slices of 20 ms, so a long retry pause does not hold up the destructor.
  auto pause = [this](std::chrono::milliseconds length) {
    for (auto until = Clock::now() + length; !stopping_ && Clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  while (!stopping_) {
    std::optional<Handle> handle =
        create_pipe_server(options_.name, options_.duplex, options_.max_instances, options_.buffer);
    if (!handle) {
      pause(options_.retry);
      continue;
    }
    bool accepted = false;
    try {
      accepted = wait_for_client(*handle);
    } catch (...) {
      ignore_error("an accept that broke is tried again");
    }
    if (!accepted || stopping_) {
      close_handle(*handle);
      if (!accepted) pause(std::chrono::milliseconds(100));  // a failing accept must not spin
      continue;
    }
    Client client{*handle, client_socket(*handle), {}, Clock::now() + options_.deadline};
    if (with_reader_ == 0 && take_at_once(client)) continue;
    {
      std::lock_guard lock(inbox_mutex_);
      // Raised under the lock, before the reader can see the client; otherwise the reader could
      // subtract a client not yet counted and wrap the unsigned counter.
      ++with_reader_;
      inbox_.push_back(std::move(client));
    }
    wake();
  }
}

bool MessageFront::wait_for_bytes(std::vector<pollfd>& polled, bool at_once) {
  return poll_until_deadline(
      wake_fd_, held_,
      [](const Client& c) {
        return pollfd{c.socket, POLLIN, 0};
      },
      polled, at_once);
}

MessageFront::Read MessageFront::read_available(Client& c) {
  char chunk[kReadChunk];
  // The callback is asked again after every read, so a length found in the first bytes can set the
  // next amount. A rest of 100000 bytes takes at least two reads, 65536 and then 34464.
  for (std::size_t wanted = rest_(c.received); wanted > 0; wanted = rest_(c.received)) {
    ssize_t n = ::recv(c.socket, chunk, std::min(wanted, sizeof chunk), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::More;
    if (n <= 0) return Read::Gone;  // before its message was whole
    c.received.append(chunk, static_cast<std::size_t>(n));
  }
  return Read::Whole;
}

void MessageFront::deliver(Client& c) {
  try {
    on_message_(c.handle, std::move(c.received));
  } catch (...) {
    ignore_error("the receiver of a message owns its client, whatever it met");
  }
}

// Runs on the accepting thread, so it leaves held_bytes_ alone, which the reader changes without a
// lock.
bool MessageFront::take_at_once(Client& c) {
  Read read = read_available(c);
  if (read == Read::More) return false;
  if (read == Read::Gone) disconnect_and_close(c.handle);
  else deliver(c);
  return true;
}

bool MessageFront::read_from(Client& c) {
  std::size_t before = c.received.size();
  Read read = read_available(c);
  held_bytes_ += c.received.size() - before;
  if (read == Read::More) return false;
  // Must come before deliver, which moves the string away. With 100 bytes held and 50 more read,
  // the total rises by 50 and then falls by 150.
  held_bytes_ -= c.received.size();
  if (read == Read::Gone) disconnect_and_close(c.handle);
  else deliver(c);
  return true;
}

void MessageFront::make_room() {
  // Over a bound (after reading what had come), the clients that have
  // waited longest go first (over the bound of bytes, the longest-waiting
  // that hold some): one that just came is the last to.
  auto earlier = [](const Client& a, const Client& b) { return a.deadline < b.deadline; };
  while (held_.size() > options_.max_clients) {
    auto oldest = std::min_element(held_.begin(), held_.end(), earlier);
    held_bytes_ -= oldest->received.size();
    disconnect_and_close(oldest->handle);
    held_.erase(oldest);
  }
  while (held_bytes_ > options_.max_buffered_bytes) {
    auto oldest = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it)
      if (!it->received.empty() && (oldest == held_.end() || earlier(*it, *oldest))) oldest = it;
    if (oldest == held_.end()) break;
    held_bytes_ -= oldest->received.size();
    disconnect_and_close(oldest->handle);
    held_.erase(oldest);
  }
}

void MessageFront::read_clients() {
  std::vector<pollfd> polled;
  while (!stopping_) {
    {
      std::lock_guard lock(inbox_mutex_);
      for (Client& c : inbox_) {
        held_bytes_ += c.received.size();  // what the accepting thread read of it
        held_.push_back(std::move(c));
      }
      inbox_.clear();
    }
    std::size_t taken = held_.size();
    held_count_ = taken;
    bool crowded = held_.size() > options_.max_clients || held_bytes_ > options_.max_buffered_bytes;
    if (!wait_for_bytes(polled, crowded)) break;
    auto now = Clock::now();
    std::vector<Client> kept;
    kept.reserve(held_.size());
    // In the order the clients came: messages read in one pass go out in it.
    for (std::size_t i = 0; i < held_.size(); ++i) {
      Client& c = held_[i];
      // Slot 0 of polled is the wake descriptor's, so client i is at i + 1. Reading comes before
      // the deadline check, so a message completed in this pass is still delivered.
      if (polled[i + 1].revents != 0 && read_from(c)) continue;
      if (now >= c.deadline) {
        held_bytes_ -= c.received.size();
        disconnect_and_close(c.handle);
        continue;
      }
      kept.push_back(std::move(c));
    }
    held_.swap(kept);
    make_room();
    held_count_ = held_.size();
    // Lowered only after this pass's deliveries, so the acceptor cannot overtake them. With 5
    // taken and 3 still held, it drops by 2.
    with_reader_ -= taken - held_.size();
  }
  for (Client& c : held_) disconnect_and_close(c.handle);
  held_.clear();
}

}  // namespace vesk::ipc
