// The channels and the instance lock over named pipes and a named mutex,
// with real clients: threads of this program and a second process. Off
// Windows the calls must refuse.
#include "platform/windows/named_pipes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <set>
#include <system_error>
#include <thread>

#include "platform/windows/pipe_security.h"
#include "tests/windows/self_child.h"

#if defined(_WIN32)
#include <aclapi.h>
#include <sddl.h>
#endif

namespace vesk::windows {
namespace {

TEST(PipeSecurity, TheAccessListNamesSystemAdministratorsAndTheUserOnly) {
  // D:P is an access list that inherits nothing. Each entry allows (A) all access (GA): to the
  // system (SY), the built-in administrators (BA) and the SID passed in.
  EXPECT_EQ(owner_only_pipe_sddl("S-1-5-21-1-2-3-1001"), "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;S-1-5-21-1-2-3-1001)");
}

#if defined(_WIN32)

// A pipe name of its own for each use, so runs never meet.
std::string pipe_name(const std::string& what) {
  // The process id keeps two runs at the same time apart, and the word passed in keeps the tests
  // of one run apart.
  return "\\\\.\\pipe\\VeskTest." + what + "." + std::to_string(GetCurrentProcessId());
}

// Widens byte by byte, which is right for ASCII only; the pipe names and SIDs passed here are
// ASCII.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A raw client end of the pipe, as the bridge program opens it.
class RawClient {
 public:
  RawClient(const std::string& name, DWORD access) {
    // Opens only a pipe that exists and does not wait for one, so the server instance must be
    // created first. A failure shows in open(), not as an exception.
    handle_ = CreateFileW(wide(name).c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~RawClient() { close(); }
  // The destructor closes the handle, so a copy would close it a second time.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool write(const std::string& data) {
    DWORD written = 0;
    // A partial write counts as a failure too.
    return WriteFile(handle_, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
           written == data.size();
  }
  // Everything until the server's end.
  std::string read_to_end() {
    // Collects pieces of up to 256 bytes until a read fails or brings nothing, which happens once
    // the server disconnects. It blocks until then.
    std::string text;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(handle_, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
  }
  void close() {
    if (open()) CloseHandle(handle_);
    // Resetting the handle lets close() be called before the destructor without closing twice.
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

std::string length_prefixed(const std::string& body) {
  std::string frame(4, '\0');
  // The length goes lowest byte first: the 15 bytes of {"type":"ping"} give 0F 00 00 00.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((body.size() >> (8 * i)) & 0xFF);
  return frame + body;
}

TEST(NamedPipes, ADuplexInstanceServesOneRequestAndItsReply) {
  const std::string name = pipe_name("Duplex");
  std::optional<PipeHandle> handle =
      create_pipe_server(name, true, kPipeUnlimitedInstances, 1 << 20, extension_pipe_security());
  ASSERT_TRUE(handle);
  // The server side runs on its own thread because its waits and reads block while this thread
  // plays the client.
  auto served = std::async(std::launch::async, [&]() -> std::string {
    if (!wait_for_client(*handle)) return "no client";
    std::optional<std::string> head = read_exact(*handle, 4);
    if (!head) return "no head";
    std::size_t length = 0;
    // Starts from the highest byte, the last one, and shifts the others in: 0F 00 00 00 gives 15.
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>((*head)[i]);
    std::optional<std::string> body = read_exact(*handle, length);
    if (!body) return "no body";
    bool sent = write_all(*handle, "reply to " + *body);
    // Disconnecting discards what the client has not read yet, so the flush has to come first or
    // the reply could be lost.
    flush(*handle);
    disconnect_and_close(*handle);
    return sent ? *body : "not sent";
  });
  RawClient client(name, GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(client.open()) << GetLastError();
  // The frame has 19 bytes. The first piece holds the 4 length bytes and 2 of the body, the second
  // the other 13, so read_exact has to gather the body over two writes.
  std::string frame = length_prefixed("{\"type\":\"ping\"}");
  // Two pieces: the server must put them back together.
  ASSERT_TRUE(client.write(frame.substr(0, 6)));
  ASSERT_TRUE(client.write(frame.substr(6)));
  // Returns only after the server has disconnected, so the reply is complete here.
  EXPECT_EQ(client.read_to_end(), "reply to {\"type\":\"ping\"}");
  EXPECT_EQ(served.get(), "{\"type\":\"ping\"}");
}

TEST(NamedPipes, AHandOffSentBeforeTheWaitIsStillReceived) {
  const std::string name = pipe_name("HandOff");
  // A one-way pipe with a single instance: the server only reads.
  std::optional<PipeHandle> handle = create_pipe_server(name, false, 1, 4096);
  ASSERT_TRUE(handle);
  // The accents are UTF-8 bytes, which must arrive unchanged.
  const std::string path = "C:\\Users\\me\\Videos\\clip \xC3\xA9t\xC3\xA9.mp4";
  // The bytes fit the pipe's buffer, so the client is done before the server waits.
  EXPECT_TRUE(send_to_pipe(name, path, 2000));
  // The client connected and left before this wait. It must still count as a client, or the bytes
  // it left in the pipe would never be read.
  ASSERT_TRUE(wait_for_client(*handle));
  EXPECT_EQ(read_some(*handle, 4096), path);
  EXPECT_EQ(read_some(*handle, 4096), std::nullopt);  // the client has gone
  disconnect_and_close(*handle);
}

TEST(NamedPipes, ReadsAreBoundedInCountAndTime) {
  const std::string name = pipe_name("Bounds");
  std::optional<PipeHandle> handle = create_pipe_server(name, true, 4, 4096);
  ASSERT_TRUE(handle);
  RawClient client(name, GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(wait_for_client(*handle));
  ASSERT_TRUE(client.write("abcdef"));
  // A count of 0 differs between the two: read_some has nothing to give and answers nullopt,
  // read_exact has met its count and answers an empty text.
  EXPECT_EQ(read_some(*handle, 0), std::nullopt);
  EXPECT_EQ(read_exact(*handle, 0), "");
  // The count is an upper limit: of the six bytes, four come now and the next read returns the
  // remaining two without waiting for more.
  EXPECT_EQ(read_some(*handle, 4), "abcd");
  EXPECT_EQ(read_some(*handle, 4), "ef");
  // A client that says nothing more gives up its turn.
  EXPECT_EQ(read_some(*handle, 4, std::chrono::milliseconds(50)), std::nullopt);
  ASSERT_TRUE(client.write("xy"));
  // Two bytes arrive but four were asked for, so the time runs out and the answer is nullopt, not
  // the part received.
  EXPECT_EQ(read_exact(*handle, 4, std::chrono::milliseconds(50)), std::nullopt);
  disconnect_and_close(*handle);
  disconnect_and_close(*handle);  // twice is harmless
}

TEST(NamedPipes, HandlesAreNumberedAndUnknownOnesHaveNoClient) {
  const std::string name = pipe_name("Numbers");
  std::optional<PipeHandle> first = create_pipe_server(name, true, 2, 4096);
  std::optional<PipeHandle> second = create_pipe_server(name, true, 2, 4096);
  ASSERT_TRUE(first && second);
  // A PipeHandle is a number given out in sequence, not the system's handle value.
  EXPECT_EQ(*second, *first + 1);
  EXPECT_EQ(create_pipe_server(name, true, 2, 4096), std::nullopt);  // both instances taken
  // The instance exists but nobody has connected, so writing and reading fail instead of waiting.
  EXPECT_FALSE(write_all(*first, "no client yet"));
  EXPECT_EQ(read_some(*first, 4), std::nullopt);
  close_handle(*first);
  close_handle(*second);
  // Far beyond the numbers given out so far. Each call has to answer with a failure or do nothing.
  const PipeHandle unknown = *second + 1000;
  EXPECT_FALSE(wait_for_client(unknown));
  EXPECT_EQ(read_some(unknown, 4), std::nullopt);
  EXPECT_FALSE(write_all(unknown, "x"));
  flush(unknown);
  disconnect_and_close(unknown);
  std::optional<PipeHandle> again = create_pipe_server(name, true, 2, 4096);
  ASSERT_TRUE(again);
  // A holder of an old number can therefore not reach a newer pipe by mistake.
  EXPECT_GT(*again, *second);  // a released number never comes back
  close_handle(*again);
}

TEST(NamedPipes, APipeThatAnotherServerMadeIsNotJoined) {
  const std::string name = pipe_name("Taken");
  // Made directly through the system, so create_pipe_server knows nothing of it.
  HANDLE foreign =
      CreateNamedPipeW(wide(name).c_str(), PIPE_ACCESS_DUPLEX, 0, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(foreign, INVALID_HANDLE_VALUE);
  // The foreign pipe allows unlimited instances, so the refusal is about who made the name and not
  // about a limit. A further instance of a pipe made by this program is accepted, as in the test
  // above.
  EXPECT_EQ(create_pipe_server(name, true, kPipeUnlimitedInstances, 4096), std::nullopt);
  CloseHandle(foreign);
  // The name is free again once its last instance is closed.
  std::optional<PipeHandle> ours = create_pipe_server(name, true, kPipeUnlimitedInstances, 4096);
  ASSERT_TRUE(ours);
  close_handle(*ours);
}

TEST(NamedPipes, FourAcceptorsServeFourClientsOneEach) {
  const std::string name = pipe_name("Acceptors");
  std::vector<PipeHandle> handles;
  // The four instances exist before a client starts, so no client finds the name missing.
  for (int i = 0; i < 4; ++i) {
    std::optional<PipeHandle> handle = create_pipe_server(name, true, kPipeUnlimitedInstances, 4096);
    ASSERT_TRUE(handle);
    handles.push_back(*handle);
  }
  std::vector<std::future<std::string>> served;
  for (PipeHandle handle : handles) {
    served.push_back(std::async(std::launch::async, [handle]() -> std::string {
      if (!wait_for_client(handle)) return "no client";
      // "client 0" to "client 3" are 8 bytes each, so the read ends without waiting for the client
      // to leave.
      std::optional<std::string> text = read_exact(handle, 8);
      disconnect_and_close(handle);
      return text.value_or("no text");
    }));
  }
  std::vector<std::future<bool>> sent;
  for (int i = 0; i < 4; ++i) {
    // The loop index is captured by value because it changes while the threads run; the name is
    // captured by reference and outlives them.
    sent.push_back(
        std::async(std::launch::async, [&name, i] { return send_to_pipe(name, "client " + std::to_string(i), 2000); }));
  }
  for (auto& one : sent) EXPECT_TRUE(one.get());
  std::set<std::string> texts;
  // A set, because it is open which acceptor gets which client. Four different texts prove that
  // each client was served once.
  for (auto& one : served) texts.insert(one.get());
  EXPECT_EQ(texts, (std::set<std::string>{"client 0", "client 1", "client 2", "client 3"}));
}

TEST(NamedPipes, AWriteToAClientThatHasGoneFails) {
  const std::string name = pipe_name("Gone");
  std::optional<PipeHandle> handle = create_pipe_server(name, true, 1, 4096);
  ASSERT_TRUE(handle);
  {
    // The inner scope ends the client before the server waits.
    RawClient client(name, GENERIC_READ | GENERIC_WRITE);
    ASSERT_TRUE(client.open());
  }
  // The wait still succeeds for a client that has already left; the loss shows only in the write
  // and the read that follow.
  ASSERT_TRUE(wait_for_client(*handle));
  EXPECT_FALSE(write_all(*handle, "reply"));
  EXPECT_EQ(read_some(*handle, 4), std::nullopt);
  disconnect_and_close(*handle);
}

TEST(NamedPipes, NoServerMeansNoHandOff) { EXPECT_FALSE(send_to_pipe(pipe_name("Nobody"), "C:\\file.mp4", 300)); }

TEST(NamedPipes, TheOwnerOnlyListKeepsEveryoneElseOut) {
  std::optional<std::string> sid = current_user_sid();
  ASSERT_TRUE(sid);
  // rfind from position 0 tests the beginning of the text only.
  EXPECT_EQ(sid->rfind("S-1-5-", 0), 0u) << *sid;
  const PipeSecurity* security = extension_pipe_security();
  ASSERT_NE(security, nullptr);
  // The same pointer comes back each time, so the caller does not own it and must not free it.
  EXPECT_EQ(extension_pipe_security(), security);  // built once

  const std::string name = pipe_name("Secured");
  std::optional<PipeHandle> handle = create_pipe_server(name, true, 1, 4096, security);
  ASSERT_TRUE(handle);
  // The list as the system keeps it on the pipe, read through a client end.
  HANDLE reader = CreateFileW(wide(name).c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  // dacl will point into this descriptor, so only the descriptor is freed.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(GetSecurityInfo(reader, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr));
  // Copied before LocalFree releases the system's buffer.
  std::wstring sddl = text;
  LocalFree(text);
  LocalFree(descriptor);
  CloseHandle(reader);
  close_handle(*handle);
  // The system may write the list in another form than it was given, so the parts are looked for
  // instead of comparing the whole text.
  EXPECT_NE(sddl.find(wide(*sid)), std::wstring::npos);
  EXPECT_EQ(sddl.find(L";WD)"), std::wstring::npos);  // not Everyone
  EXPECT_EQ(sddl.find(L";AN)"), std::wstring::npos);  // not the anonymous logon
}

// The prefix keeps this out of an ordinary run. It is the body of the second process that the next
// test starts, and takes the pipe's name from the command line.
TEST(Helper, DISABLED_SendsToThePipe) {
  std::optional<std::string> name = test::helper_argument("pipe");
  ASSERT_TRUE(name);
  // The result goes out as a line of text, which the parent looks up by its beginning; the flush
  // sends it on at once.
  std::printf("sent %s\n", send_to_pipe(*name, "from another process", 10000) ? "yes" : "no");
  std::fflush(stdout);
}

TEST(NamedPipes, ASecondProcessHandsOffToTheServer) {
  const std::string name = pipe_name("CrossProcess");
  // The pipe exists before the child is started, so the child finds it whenever it gets there.
  std::optional<PipeHandle> handle = create_pipe_server(name, false, 1, 4096, extension_pipe_security());
  ASSERT_TRUE(handle);
  test::SelfChild sender("SendsToThePipe", {"--pipe=" + name});
  ASSERT_TRUE(sender.started());
  ASSERT_TRUE(wait_for_client(*handle));
  // The text has exactly 20 bytes. The generous limit leaves the other process time to start and
  // send.
  EXPECT_EQ(read_exact(*handle, 20, std::chrono::seconds(30)), "from another process");
  disconnect_and_close(*handle);
  EXPECT_EQ(sender.line_after("sent "), "yes");
}

TEST(InstanceLock, OneHolderAtATime) {
  const std::string name = "Local\\VeskTest.SingleInstance." + std::to_string(GetCurrentProcessId());
  // The pair is the handle, if the lock was obtained, and whether someone else already holds the
  // name.
  auto [held, taken] = create_mutex(name);
  ASSERT_TRUE(held);
  EXPECT_FALSE(taken);
  auto [second, second_taken] = create_mutex(name);
  EXPECT_EQ(second, std::nullopt);
  EXPECT_TRUE(second_taken);
  // A mutex carries no owner text.
  write_mutex_owner(held, "{\"pid\": 1}");
  EXPECT_EQ(read_mutex_owner(name), "");
  // Unlike a PipeHandle, this number is the system's own handle, so CloseHandle takes it directly.
  CloseHandle(reinterpret_cast<HANDLE>(*held));
  // A named mutex lives until its last handle is closed. This succeeds only if the refused attempt
  // above kept no handle of its own.
  auto [again, again_taken] = create_mutex(name);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again_taken);
  CloseHandle(reinterpret_cast<HANDLE>(*again));
}

#else

TEST(NamedPipes, RefuseOffWindows) {
  EXPECT_EQ(create_pipe_server("\\\\.\\pipe\\Vesk.FileHandoff"), std::nullopt);
  EXPECT_FALSE(wait_for_client(1));
  EXPECT_EQ(read_some(1, 4), std::nullopt);
  // Zero bytes are met without a pipe, so this answers an empty text here too, while read_some
  // refuses.
  EXPECT_EQ(read_exact(1, 0), "");
  EXPECT_FALSE(write_all(1, "x"));
  EXPECT_FALSE(send_to_pipe("\\\\.\\pipe\\Vesk.FileHandoff", "x", 0));
  // The lock throws where the pipe calls answer with a failure, so off Windows a caller cannot
  // take the refusal for a lock held by someone else.
  EXPECT_THROW(create_mutex("Local\\Vesk.SingleInstance"), std::system_error);
  EXPECT_EQ(read_mutex_owner("Local\\Vesk.SingleInstance"), "");
  EXPECT_EQ(current_user_sid(), std::nullopt);
  EXPECT_EQ(PipeSecurity::from_sddl("D:P(A;;GA;;;SY)"), std::nullopt);
  // Without a security object the answer is null, so callers off Windows must be ready for it.
  EXPECT_EQ(extension_pipe_security(), nullptr);
}

#endif

}  // namespace
}  // namespace vesk::windows
