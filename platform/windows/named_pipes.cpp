#include "platform/windows/named_pipes.h"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {

void write_mutex_owner(std::optional<LockHandle>, const std::string&) {}
std::string read_mutex_owner(const std::string&) { return {}; }

#if defined(_WIN32)
namespace {

class Event {
 public:
  Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

DWORD timeout_of(std::chrono::milliseconds deadline) {
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(deadline.count(), 0, INFINITE - 1));
}

// Runs one overlapped operation on `handle` (`start` issues it): the count
// it moved, or nothing when it fails or has not completed within
// `timeout_ms` (it is then cancelled; what it moved before the cancel counts).
template <typename Start>
std::optional<DWORD> overlapped_io(HANDLE handle, DWORD timeout_ms, Start start) {
  Event event;
  if (event.get() == nullptr) return std::nullopt;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD moved = 0;
  if (!start(&overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return std::nullopt;
    if (WaitForSingleObject(event.get(), timeout_ms) != WAIT_OBJECT_0) {
      CancelIoEx(handle, &overlapped);
      if (GetOverlappedResult(handle, &overlapped, &moved, TRUE) && moved > 0) return moved;
      return std::nullopt;
    }
  }
  if (!GetOverlappedResult(handle, &overlapped, &moved, FALSE)) return std::nullopt;
  return moved;
}

// One server instance: its pipe handle, closed when the last user lets go
// (a flush still waiting on a slow client holds it until the disconnect).
struct Instance {
  explicit Instance(HANDLE handle) : pipe(handle) {}
  ~Instance() { CloseHandle(pipe); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  HANDLE pipe;
  bool connected = false;  // written once, by wait_for_client, before the handle is handed on
};

struct PipeTable {
  std::mutex mutex;
  std::map<PipeHandle, std::shared_ptr<Instance>> instances;
  PipeHandle next = 1;
  // Names this process has made the pipe of: later instances join it.
  std::set<std::string> claimed;
};

PipeTable& table() {
  static PipeTable pipes;
  return pipes;
}

std::shared_ptr<Instance> find(PipeHandle handle) {
  PipeTable& pipes = table();
  std::lock_guard guard(pipes.mutex);
  auto found = pipes.instances.find(handle);
  return found == pipes.instances.end() ? nullptr : found->second;
}

std::shared_ptr<Instance> connected(PipeHandle handle) {
  std::shared_ptr<Instance> instance = find(handle);
  return instance && instance->connected ? instance : nullptr;
}

std::shared_ptr<Instance> take(PipeHandle handle) {
  PipeTable& pipes = table();
  std::lock_guard guard(pipes.mutex);
  auto found = pipes.instances.find(handle);
  if (found == pipes.instances.end()) return nullptr;
  std::shared_ptr<Instance> instance = std::move(found->second);
  pipes.instances.erase(found);
  return instance;
}

}  // namespace

std::pair<std::optional<LockHandle>, bool> create_mutex(const std::string& name) {
  std::wstring wide = to_wide(name);
  SetLastError(ERROR_SUCCESS);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, wide.c_str());
  if (mutex == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateMutexW " + name);
  }
  if (GetLastError() == static_cast<DWORD>(kErrorAlreadyExists)) {
    CloseHandle(mutex);
    return {std::nullopt, true};
  }
  return {reinterpret_cast<LockHandle>(mutex), false};
}

std::optional<PipeHandle> create_pipe_server(const std::string& name, bool duplex, int max_instances, int buffer,
                                             const PipeSecurity* security) {
  std::wstring wide = to_wide(name);
  PipeTable& pipes = table();
  // Held over the creation so that two first instances of one name cannot
  // both skip the first-instance check.
  std::lock_guard guard(pipes.mutex);
  DWORD open_mode = (duplex ? kPipeAccessDuplex : kPipeAccessInbound) | FILE_FLAG_OVERLAPPED;
  const bool first = pipes.claimed.count(name) == 0;
  // A pipe some other process made first is not ours to serve.
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  DWORD size = static_cast<DWORD>(std::max(buffer, 0));
  HANDLE pipe =
      CreateNamedPipeW(wide.c_str(), open_mode, kPipeRejectRemoteClients,
                       static_cast<DWORD>(std::clamp(max_instances, 1, kPipeUnlimitedInstances)), size, size, 0,
                       security != nullptr ? static_cast<SECURITY_ATTRIBUTES*>(security->attributes()) : nullptr);
  if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE) return std::nullopt;
  if (first) {
    // Where the first-instance flag is not enforced (wine), the count of
    // instances tells the same.
    DWORD instances = 0;
    if (!GetNamedPipeHandleStateW(pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0) || instances != 1) {
      CloseHandle(pipe);
      return std::nullopt;
    }
    pipes.claimed.insert(name);
  }
  PipeHandle handle = pipes.next++;
  pipes.instances.emplace(handle, std::make_shared<Instance>(pipe));
  return handle;
}

bool wait_for_client(PipeHandle handle) {
  std::shared_ptr<Instance> instance = find(handle);
  if (!instance) return false;
  Event event;
  if (event.get() == nullptr) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  bool joined = ConnectNamedPipe(instance->pipe, &overlapped) != FALSE;
  if (!joined) {
    DWORD error = GetLastError();
    DWORD unused = 0;
    // A client that connected before the call is there already; one that
    // has closed its end since (ERROR_NO_DATA) still has its bytes to read.
    joined = error == static_cast<DWORD>(kErrorPipeConnected) || error == ERROR_NO_DATA ||
             (error == ERROR_IO_PENDING && GetOverlappedResult(instance->pipe, &overlapped, &unused, TRUE));
  }
  if (joined) instance->connected = true;
  return joined;
}

std::optional<std::string> read_some(PipeHandle handle, std::size_t count, std::chrono::milliseconds deadline) {
  std::shared_ptr<Instance> instance = connected(handle);
  if (!instance || count == 0) return std::nullopt;
  std::string buffer(std::min<std::size_t>(count, MAXDWORD), '\0');
  std::optional<DWORD> got = overlapped_io(instance->pipe, timeout_of(deadline), [&](OVERLAPPED* overlapped) {
    return ReadFile(instance->pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, overlapped) != FALSE;
  });
  if (!got || *got == 0) return std::nullopt;
  buffer.resize(*got);
  return buffer;
}

std::optional<std::string> read_exact(PipeHandle handle, std::size_t count, std::chrono::milliseconds deadline) {
  std::string data;
  while (data.size() < count) {
    std::optional<std::string> piece = read_some(handle, count - data.size(), deadline);
    if (!piece) return std::nullopt;
    data += *piece;
  }
  return data;
}

namespace {

bool write_whole(HANDLE pipe, const std::string& data, DWORD timeout_ms) {
  std::size_t written = 0;
  while (written < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - written, 1 << 20));
    std::optional<DWORD> moved = overlapped_io(pipe, timeout_ms, [&](OVERLAPPED* overlapped) {
      return WriteFile(pipe, data.data() + written, chunk, nullptr, overlapped) != FALSE;
    });
    if (!moved || *moved == 0) return false;
    written += *moved;
  }
  return true;
}

}  // namespace

bool write_all(PipeHandle handle, const std::string& data, std::chrono::milliseconds deadline) {
  std::shared_ptr<Instance> instance = connected(handle);
  return instance && write_whole(instance->pipe, data, timeout_of(deadline));
}

void flush(PipeHandle handle) {
  std::shared_ptr<Instance> instance = connected(handle);
  if (!instance) return;
  // FlushFileBuffers waits until the client has read everything, with no
  // time-out of its own: it runs on a thread of its own, and a client that
  // does not read in time is cut off by the disconnect that follows, which
  // ends that wait.
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool flushed = false;
  };
  auto done = std::make_shared<Done>();
  std::thread([instance, done] {
    FlushFileBuffers(instance->pipe);
    std::lock_guard guard(done->mutex);
    done->flushed = true;
    done->changed.notify_all();
  }).detach();
  std::unique_lock lock(done->mutex);
  done->changed.wait_for(lock, kPipeClientDeadline, [&] { return done->flushed; });
}

void close_handle(PipeHandle handle) { take(handle); }

void disconnect_and_close(PipeHandle handle) {
  std::shared_ptr<Instance> instance = take(handle);
  if (instance) DisconnectNamedPipe(instance->pipe);
}

bool send_to_pipe(const std::string& name, const std::string& data, int wait_ms) {
  std::wstring wide = to_wide(name);
  WaitNamedPipeW(wide.c_str(), static_cast<DWORD>(std::max(wait_ms, 0)));
  // The server may learn who we are, never act as us.
  HANDLE pipe = CreateFileW(wide.c_str(), kGenericWrite, 0, nullptr, kOpenExisting,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE || pipe == nullptr) return false;
  bool written = write_whole(pipe, data, static_cast<DWORD>(std::max(wait_ms, 500)));
  CloseHandle(pipe);
  return written;
}

#else

std::pair<std::optional<LockHandle>, bool> create_mutex(const std::string& name) {
  throw std::system_error(std::make_error_code(std::errc::function_not_supported), "named mutex " + name);
}
std::optional<PipeHandle> create_pipe_server(const std::string&, bool, int, int, const PipeSecurity*) {
  return std::nullopt;
}
bool wait_for_client(PipeHandle) { return false; }
std::optional<std::string> read_some(PipeHandle, std::size_t, std::chrono::milliseconds) { return std::nullopt; }
std::optional<std::string> read_exact(PipeHandle, std::size_t count, std::chrono::milliseconds) {
  if (count == 0) return std::string();
  return std::nullopt;
}
bool write_all(PipeHandle, const std::string&, std::chrono::milliseconds) { return false; }
void flush(PipeHandle) {}
void close_handle(PipeHandle) {}
void disconnect_and_close(PipeHandle) {}
bool send_to_pipe(const std::string&, const std::string&, int) { return false; }

#endif

}  // namespace vesk::windows
