// The accepting end of a one-message channel on real local sockets in a
// private runtime folder: whole messages in the order they came, never a
// byte past their end, silent and slow clients let go at their deadline,
// and the bounds on clients and bytes letting the oldest go.
#include "platform/ipc_message_front.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/listening_socket.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChannel = "\\\\.\\pipe\\Vesk.FrontTest";

// A message is a length byte, then that many bytes.
std::size_t length_prefixed(const std::string& received) {
  if (received.empty()) return 1;
  std::size_t whole = 1 + static_cast<unsigned char>(received[0]);
  return whole - std::min(whole, received.size());
}

std::string message(const std::string& body) { return std::string(1, static_cast<char>(body.size())) + body; }

class MessageFrontTest : public ::testing::Test {
 protected:
  // Starts the front; its messages are recorded (each client released).
  void start(ipc::MessageFrontOptions options) {
    options.name = kChannel;
    front = std::make_unique<ipc::MessageFront>(options, length_prefixed, [this](ipc::Handle client, std::string m) {
      ipc::disconnect_and_close(client);
      std::lock_guard lock(mutex);
      received.push_back(std::move(m));
      arrived.notify_all();
    });
    ASSERT_TRUE(test::wait_until_listening(ipc::socket_path(kChannel)));
  }
  int client() const { return test::connect_unix_socket(ipc::socket_path(kChannel)); }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] { return received.size() >= count; });
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex);
    return received;
  }
  void TearDown() override { front.reset(); }

  test::TempDir runtime;
  test::ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().string()};
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> received;
  std::unique_ptr<ipc::MessageFront> front;
};

void send_all(int fd, const std::string& bytes) { (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// Whether the front let `fd` go within `limit`.
bool released(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Each client's message comes out whole, also one that came in pieces (and
// once); bytes after a message's end are not taken with it.
TEST_F(MessageFrontTest, WholeMessagesAndNothingPastTheirEnd) {
  start({});
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) fds.push_back(client());
  send_all(fds[2], message("third") + "after the end");
  send_all(fds[1], message("second"));
  send_all(fds[0], message("first"));
  ASSERT_TRUE(wait_for(3));
  std::vector<std::string> got = messages();
  EXPECT_EQ(got.size(), 3u);
  EXPECT_NE(std::find(got.begin(), got.end(), message("third")), got.end()) << "nothing past the end";

  int pieces = client();
  std::string whole = message("in four pieces");
  for (std::size_t at = 0; at < whole.size(); at += 4) {
    send_all(pieces, whole.substr(at, 4));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(wait_for(4));
  EXPECT_EQ(messages().back(), whole);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(messages().size(), 4u) << "delivered once";
  for (int fd : fds) ::close(fd);
  ::close(pieces);
}

// Clients that write one after another come out in that order.
TEST_F(MessageFrontTest, MessagesWrittenOneAfterAnotherKeepTheirOrder) {
  start({});
  std::vector<std::string> sent;
  for (int i = 0; i < 30; ++i) {
    int fd = client();
    sent.push_back(message("message " + std::to_string(i)));
    send_all(fd, sent.back());
    ::close(fd);
  }
  ASSERT_TRUE(wait_for(30));
  EXPECT_EQ(messages(), sent);
}

// A message that came whole with its connection waits while the message of
// an earlier client is still being handed over: it never overtakes it.
TEST_F(MessageFrontTest, AWholeMessageNeverOvertakesOneStillBeingHandedOver) {
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool first_in = false;
  bool open = false;
  ipc::MessageFrontOptions options;
  options.name = kChannel;
  front = std::make_unique<ipc::MessageFront>(options, length_prefixed, [&](ipc::Handle client, std::string m) {
    ipc::disconnect_and_close(client);
    if (m == message("first")) {
      std::unique_lock lock(gate_mutex);
      first_in = true;
      gate.notify_all();
      gate.wait_for(lock, 10s, [&] { return open; });
    }
    std::lock_guard lock(mutex);
    received.push_back(std::move(m));
    arrived.notify_all();
  });
  ASSERT_TRUE(test::wait_until_listening(ipc::socket_path(kChannel)));
  int first = client();
  ASSERT_TRUE(test::eventually([&] { return front->clients_being_read() == 1; }));
  send_all(first, message("first"));
  {
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate.wait_for(lock, 10s, [&] { return first_in; }));
  }
  int second = client();
  send_all(second, message("second"));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(messages().empty()) << "the second went out while the first was being handed over";
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate.notify_all();
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(messages(), (std::vector<std::string>{message("first"), message("second")}));
  ::close(first);
  ::close(second);
}

// A silent client and one whose message never ends are let go at their
// deadline, unread; one that leaves halfway is let go at once; none of them
// delays a fair client meanwhile.
TEST_F(MessageFrontTest, SilentSlowAndBrokenClientsAreLetGo) {
  ipc::MessageFrontOptions options;
  options.deadline = 500ms;
  start(options);
  int silent = client();
  int slow = client();
  send_all(slow, std::string(1, '\x20') + "part");
  int broken = client();
  send_all(broken, std::string(1, '\x20') + "half");
  ::shutdown(broken, SHUT_WR);
  int fair = client();
  send_all(fair, message("fair"));
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(messages(), std::vector<std::string>{message("fair")});
  EXPECT_TRUE(released(broken, 400ms));
  auto start_wait = std::chrono::steady_clock::now();
  EXPECT_TRUE(released(silent, 5s));
  EXPECT_TRUE(released(slow, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start_wait, 2s);
  EXPECT_EQ(messages().size(), 1u);
  for (int fd : {silent, slow, broken, fair}) ::close(fd);
}

// Over the bound of clients the oldest silent one goes, never the one that
// just came (whose message comes a moment after its connect); over the
// bound of bytes the oldest partial message goes.
TEST_F(MessageFrontTest, OverABoundTheOldestClientGoes) {
  ipc::MessageFrontOptions options;
  options.max_clients = 3;
  options.max_buffered_bytes = 300;
  options.deadline = 30s;
  start(options);
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(client());
    ASSERT_TRUE(test::eventually([&] { return front->clients_being_read() == silent.size(); }));
  }
  int late = client();
  EXPECT_TRUE(released(silent[0], 5s)) << "the oldest stays";
  send_all(late, message("late"));
  ASSERT_TRUE(wait_for(1));
  EXPECT_FALSE(released(silent[1], 0ms));
  EXPECT_FALSE(released(silent[2], 0ms));

  int partial_old = client();
  send_all(partial_old, std::string(1, '\xff') + std::string(200, 'a'));
  ASSERT_TRUE(test::eventually([&] { return front->clients_being_read() == 3; }));
  int partial_new = client();
  send_all(partial_new, std::string(1, '\xff') + std::string(200, 'b'));
  EXPECT_TRUE(released(partial_old, 5s)) << "600 bytes would be held";
  EXPECT_FALSE(released(partial_new, 200ms));
  send_all(partial_new, std::string(55, 'b'));
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(messages().back(), std::string(1, '\xff') + std::string(255, 'b'));
  // The bytes of the client let go are counted out once: a message in two
  // pieces still has room afterwards.
  int pieces = client();
  send_all(pieces, message("in two pieces").substr(0, 5));
  EXPECT_FALSE(released(pieces, 200ms));
  send_all(pieces, message("in two pieces").substr(5));
  ASSERT_TRUE(wait_for(3));
  EXPECT_EQ(messages().back(), message("in two pieces"));
  for (int fd : silent) ::close(fd);
  for (int fd : {late, partial_old, partial_new, pieces}) ::close(fd);
}

// Once the front is gone nothing accepts on the channel.
TEST_F(MessageFrontTest, TheDestructorStopsAccepting) {
  start({});
  int waiting = client();
  front.reset();
  EXPECT_TRUE(released(waiting, 1s));
  EXPECT_EQ(client(), -1);
  ::close(waiting);
}

}  // namespace
}  // namespace vesk
