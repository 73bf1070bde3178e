#include "platform/ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/file_modes.h"
#include "tests/support/open_files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::ScopedEnv;
using test::TempDir;

class Ipc : public ::testing::Test {
 protected:
  TempDir runtime;
  ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().string()};
};

TEST_F(Ipc, RuntimeFolderIsPrivateAndNamesMapToFiles) {
  EXPECT_EQ(ipc::runtime_dir(), (runtime / "vesk").string());
  EXPECT_EQ(mode_of(runtime / "vesk"), 0700u);
  ::chmod((runtime / "vesk").c_str(), 0755);
  ipc::runtime_dir();
  EXPECT_EQ(mode_of(runtime / "vesk"), 0700u) << "an open folder is closed again";
  EXPECT_EQ(ipc::socket_path("\\\\.\\pipe\\Vesk.ExtensionJobs"), (runtime / "vesk" / "Vesk.ExtensionJobs").string());
  EXPECT_EQ(ipc::socket_path("a/b"), (runtime / "vesk" / "b").string());
  EXPECT_EQ(ipc::socket_path("plain"), (runtime / "vesk" / "plain").string());
  EXPECT_EQ(ipc::mutex_file_posix("Local\\Vesk.SingleInstance"),
            (runtime / "vesk" / "Vesk.SingleInstance.lock").string());

  ScopedEnv trailing("XDG_RUNTIME_DIR", runtime.path().string() + "/");
  EXPECT_EQ(ipc::runtime_dir(), (runtime / "vesk").string());
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>((runtime / "missing").string())}) {
    ScopedEnv unset("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(ipc::runtime_dir(), "/tmp/vesk-" + std::to_string(::getuid()));
  }
}

TEST_F(Ipc, ARuntimePathThatIsNoPrivateFolderFails) {
  test::write_file(runtime / "vesk", "x");
  EXPECT_THROW(ipc::runtime_dir(), std::system_error);
  EXPECT_THROW(ipc::create_mutex("Local\\L"), std::system_error);
  EXPECT_EQ(ipc::read_mutex_owner("Local\\L"), "");
  fs::remove(runtime / "vesk");
  fs::create_directories(runtime / "elsewhere");
  fs::create_directory_symlink(runtime / "elsewhere", runtime / "vesk");
  EXPECT_THROW(ipc::runtime_dir(), std::system_error) << "a link is not our folder";
}

// A private folder of the right name, owned by someone else (another local
// user who made it first): never taken for ours, however closed it is.
TEST_F(Ipc, ARuntimeFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::create_directory(runtime / "vesk");
  ::chmod((runtime / "vesk").c_str(), 0700);
  ASSERT_EQ(::chown((runtime / "vesk").c_str(), 65534, 65534), 0);
  EXPECT_THROW(ipc::runtime_dir(), std::system_error);
  EXPECT_THROW(ipc::socket_path("\\\\.\\pipe\\Vesk.FileHandoff"), std::system_error);
  EXPECT_EQ(ipc::create_pipe_server("\\\\.\\pipe\\Vesk.FileHandoff"), std::nullopt);
  EXPECT_FALSE(fs::exists(runtime / "vesk" / "Vesk.FileHandoff")) << "no socket in another user's folder";
}

TEST_F(Ipc, TheLockIsHeldPerOpeningAndKeepsItsOwnerText) {
  EXPECT_EQ(ipc::read_mutex_owner("Local\\Test.Lock"), "");
  auto [fd, taken] = ipc::create_mutex("Local\\Test.Lock");
  ASSERT_TRUE(fd);
  EXPECT_FALSE(taken);
  EXPECT_EQ(mode_of(runtime / "vesk" / "Test.Lock.lock"), 0600u);
  auto [none, taken_again] = ipc::create_mutex("Local\\Test.Lock");
  EXPECT_FALSE(none);
  EXPECT_TRUE(taken_again) << "a second opening, even in this process, cannot take it";
  EXPECT_EQ(test::open_files_under(runtime.path()).size(), 1u) << "the refused opening stays open";

  ipc::write_mutex_owner(fd, "a longer first text");
  ipc::write_mutex_owner(fd, "short");
  EXPECT_EQ(ipc::read_mutex_owner("Local\\Test.Lock"), "short");
  ipc::write_mutex_owner(std::nullopt, "ignored");
  EXPECT_EQ(ipc::read_mutex_owner("Local\\Test.Lock"), "short");

  ::close(*fd);  // the holder ends: the next attempt takes it at once
  auto [next, next_taken] = ipc::create_mutex("Local\\Test.Lock");
  EXPECT_TRUE(next);
  EXPECT_FALSE(next_taken);
  EXPECT_EQ(ipc::read_mutex_owner("Local\\Test.Lock"), "short") << "the old text stays until rewritten";
  ::close(*next);
}

// A lock file that cannot be read (a folder in its place) has no owner
// text, and reading it leaves nothing open.
TEST_F(Ipc, AnUnreadableLockFileHasNoOwnerAndStaysClosed) {
  fs::create_directory(fs::path(ipc::mutex_file_posix("Local\\Test.Folder")));
  EXPECT_EQ(ipc::read_mutex_owner("Local\\Test.Folder"), "");
  EXPECT_TRUE(test::open_files_under(runtime.path()).empty());
}

// A write that starts while errno still holds EINTR from an earlier call
// goes once: only a failed send is retried.
TEST_F(Ipc, AStaleInterruptionBeforeAWriteDoesNotRepeatIt) {
  const std::string name = "Test.Stale.Errno";
  std::optional<ipc::Handle> server = ipc::create_pipe_server(name);
  ASSERT_TRUE(server);
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = ipc::socket_path(name);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(ipc::wait_for_client(*server));
  // On a thread of its own: a write that never ends must not hang the test.
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> written = result->get_future();
  ipc::Handle handle = *server;
  std::thread([result, handle] {
    errno = EINTR;
    result->set_value(ipc::write_all(handle, "once"));
  }).detach();
  ASSERT_EQ(written.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the write never ended";
  EXPECT_TRUE(written.get());
  ipc::disconnect_and_close(*server);
  std::string got;
  char buffer[64];
  for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(got, "once");
  ::close(client);
}

TEST_F(Ipc, OneMessagePerConnectionThroughServerInstances) {
  const std::string name = "\\\\.\\pipe\\Test.Channel.One";
  EXPECT_FALSE(ipc::send_to_pipe(name, "early", 0)) << "no server: one try, then false";

  std::optional<ipc::Handle> h1 = ipc::create_pipe_server(name);
  ASSERT_TRUE(h1);
  EXPECT_EQ(mode_of(ipc::socket_path(name)), 0600u);
  std::optional<ipc::Handle> h2 = ipc::create_pipe_server(name);
  ASSERT_TRUE(h2);
  EXPECT_EQ(*h2, *h1 + 1);
  EXPECT_FALSE(ipc::write_all(*h1, "x")) << "no client yet";

  auto sent = std::async(std::launch::async, [&] { return ipc::send_to_pipe(name, std::string("\0show", 5), 300); });
  ASSERT_TRUE(ipc::wait_for_client(*h1));
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(ipc::read_exact(*h1, 5), std::string("\0show", 5));
  EXPECT_EQ(ipc::read_some(*h1, 10), std::nullopt) << "the client has closed";
  ipc::disconnect_and_close(*h1);
  ipc::disconnect_and_close(*h1);

  // A client that came before the wait sits in the backlog.
  EXPECT_TRUE(ipc::send_to_pipe(name, "/media/a b.mkv"));
  ASSERT_TRUE(ipc::wait_for_client(*h2));
  EXPECT_EQ(ipc::read_some(*h2, 4096), "/media/a b.mkv");
  EXPECT_EQ(ipc::read_some(*h2, 0), std::nullopt);
  ipc::disconnect_and_close(*h2);
  EXPECT_FALSE(ipc::wait_for_client(*h2)) << "released";
}

// A listener that never accepts and whose queue is full: a client's
// connect waits, and a send given less than a second still gives up within
// it instead of waiting for good.
TEST_F(Ipc, ASendToAServerThatNeverAcceptsGivesUpWithinItsWait) {
  const std::string name = "Test.Full";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = ipc::socket_path(name);
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    queued.push_back(fd);
  }
  // On a thread of its own: a send that never gives up must not hang the test.
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> sent = result->get_future();
  std::thread([result, name] { result->set_value(ipc::send_to_pipe(name, "x", 300)); }).detach();
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the send never gave up";
  EXPECT_FALSE(sent.get());
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

// A server that accepts and never reads: a message larger than the socket
// holds is not counted as sent once the wait is over.
TEST_F(Ipc, ASendThatTheServerNeverReadsIsNotCountedAsSent) {
  const std::string name = "Test.Deaf";
  std::optional<ipc::Handle> server = ipc::create_pipe_server(name);
  ASSERT_TRUE(server);
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> sent = result->get_future();
  std::thread([result, name] {
    result->set_value(ipc::send_to_pipe(name, std::string(std::size_t{16} << 20, 'x'), 300));
  }).detach();
  ASSERT_TRUE(ipc::wait_for_client(*server));
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the send never gave up";
  EXPECT_FALSE(sent.get());
  ipc::disconnect_and_close(*server);
}

TEST_F(Ipc, AStaleSocketIsReplacedAndALiveOneIsLeftAlone) {
  const std::string stale = "\\\\.\\pipe\\Test.Stale";
  test::write_file(fs::path(ipc::socket_path(stale)), "left by a dead process");
  EXPECT_TRUE(ipc::create_pipe_server(stale));

  // Another process serving a name: this one gets no instance.
  const std::string live = "\\\\.\\pipe\\Test.Live";
  pid_t child = ::fork();
  if (child == 0) {
    auto h = ipc::create_pipe_server(live);
    if (h) ipc::wait_for_client(*h);
    ::_exit(h ? 0 : 1);
  }
  for (int i = 0; i < 200 && !fs::exists(ipc::socket_path(live)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ipc::create_pipe_server(live));
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0) << "the live server accepted the probe";
}

}  // namespace
}  // namespace vesk
