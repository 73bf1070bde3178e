/*
 * Offers named channels between processes of one user over Unix sockets, and a single-holder lock
 * kept in a file. Both live in a private runtime folder that is checked whenever a path is built.
 * A server creates a handle, waits for a client on it, reads and writes, then closes it; handles
 * of the same name share one listening socket. A client needs no handle: it connects, sends one
 * message and closes. The tables behind the handles are shared by all threads and guarded by locks
 * that are not held during blocking socket calls on a handle.
 */
#include "platform/ipc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/core/text.h"

namespace fs = std::filesystem;

namespace vesk::ipc {
namespace {

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Keeps what follows the last backslash, so "a\b" becomes "b" and a name without one stays whole.
// With slash_is_separator, "a/b" is shortened in the same way.
std::string last_part(std::string name, bool slash_is_separator) {
  if (slash_is_separator)
    for (char& c : name)
      if (c == '/') c = '\\';
  auto pos = name.rfind('\\');
  return pos == std::string::npos ? name : name.substr(pos + 1);
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// 0.5 seconds becomes 0 s and 500000 µs. The send limit also bounds connect on Linux; a value of
// zero would mean no limit at all.
bool set_timeout(int fd, double seconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// Fills a local socket address; false when the path does not fit.
bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must leave room for the final zero byte that the memset provided.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool connect_to(int fd, const std::string& path) {
  sockaddr_un addr;
  if (!make_address(path, addr)) return false;
  int rc;
  do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool send_everything(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a peer that has gone away into an error return; otherwise SIGPIPE could
    // end the process.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// `listeners` holds one socket per channel name, `handles` one entry per server handle. `mutex`
// guards the tables, while `listener_mutex` makes creating and stopping listeners take turns.
struct Channels {
  std::mutex listener_mutex;  // taken before `mutex`, never after
  std::mutex mutex;
  std::map<std::string, int> listeners;
  // Stopped listening sockets stay open (shut down) so that a waiter that
  // looked one up just before the stop gets an error, never another file.
  std::vector<int> retired;
  std::map<Handle, std::pair<std::string, int>> handles;  // name, connection (-1: none)
  Handle next_handle = 1;
};

Channels& channels() {
  static auto* c = new Channels();  // used by daemon threads until the process ends
  return *c;
}

// The listening socket of `name`, made when this process has none yet.
std::optional<int> listener(const std::string& name) {
  Channels& c = channels();
  // Held from the look-up to the bind, so two threads cannot both create the socket. The inner
  // lock is released in between, which lets other handles go on working during the probe.
  std::lock_guard creating(c.listener_mutex);
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.listeners.find(name); it != c.listeners.end()) return it->second;
  }
  std::string path = socket_path(name);
  struct stat st {};
  // The path may belong to a running server or be left over from an ended one. A successful
  // connection means it is in use and the call gives up; otherwise the file is removed, because
  // bind fails on an existing path.
  if (::lstat(path.c_str(), &st) == 0) {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return std::nullopt;
    bool live = set_timeout(probe, 0.5) && connect_to(probe, path);
    close_quietly(probe);
    if (live) return std::nullopt;
    if (::unlink(path.c_str()) != 0) return std::nullopt;
  }
  sockaddr_un addr;
  if (!make_address(path, addr)) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // The system's largest backlog: a burst of clients (a browser's many tabs
  // at once) waits to be accepted instead of being turned away.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    close_quietly(fd);
    return std::nullopt;
  }
  std::lock_guard lock(c.mutex);
  c.listeners[name] = fd;
  return fd;
}

// Gives -1 both for an unknown handle and for one that has no client yet.
int connection_of(Handle handle) {
  Channels& c = channels();
  std::lock_guard lock(c.mutex);
  auto it = c.handles.find(handle);
  return it == c.handles.end() ? -1 : it->second.second;
}

}  // namespace

std::string runtime_dir() {
  fs::path dir;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (xdg && *xdg && fs::is_directory(xdg, ec)) dir = fs::path(xdg) / "vesk";
  else dir = "/tmp/vesk-" + std::to_string(::getuid());
  fs::create_directories(dir.parent_path(), ec);
  // mkdir sets the private mode from the start. An existing entry is accepted for now, and the
  // checks below decide whether it will do.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw_errno(errno, "cannot create " + dir.string());
  struct stat st {};
  // lstat does not follow links, so a link in the folder's place fails the S_ISDIR check even when
  // it points to a folder.
  if (::lstat(dir.c_str(), &st) != 0) throw_errno(errno, "cannot examine " + dir.string());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) throw_errno(EACCES, dir.string() + " is not a private folder");
  ::chmod(dir.c_str(), 0700);
  if (::lstat(dir.c_str(), &st) != 0) throw_errno(errno, "cannot examine " + dir.string());
  // Judges the mode that is really in force after the chmod: 0755 would leave 055 here and be
  // refused.
  if ((st.st_mode & 077) != 0) throw_errno(EACCES, dir.string() + " is open to other users");
  return dir.string();
}

std::string socket_path(const std::string& name) { return (fs::path(runtime_dir()) / last_part(name, true)).string(); }

std::string mutex_file_posix(const std::string& name) {
  return (fs::path(runtime_dir()) / (last_part(name, false) + ".lock")).string();
}

// The lock belongs to the open descriptor, so the caller keeps it open for as long as it wants the
// lock; the kernel releases it when the process ends. The second value is true when the lock could
// not be taken.
std::pair<std::optional<int>, bool> create_mutex(const std::string& name) {
  std::string path = mutex_file_posix(name);
  // Opened without O_TRUNC, so a process that fails to get the lock does not wipe the holder's
  // text.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw_errno(errno, "cannot open " + path);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return {std::nullopt, true};
  }
  return {fd, false};
}

void write_mutex_owner(std::optional<int> handle, const std::string& text) {
  if (!handle) return;
  // Truncating does not move the file position. Without the seek, a second write would start at
  // the old offset and leave zero bytes in front of the text.
  if (::ftruncate(*handle, 0) != 0 || ::lseek(*handle, 0, SEEK_SET) != 0)
    throw_errno(errno, "cannot reset the lock file");
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(*handle, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_errno(errno, "cannot write the lock file");
    done += static_cast<size_t>(n);
  }
}

// Needs no lock, since flock does not stop other processes from reading. A missing or unreadable
// file gives an empty string, while text that is not UTF-8 throws.
std::string read_mutex_owner(const std::string& name) {
  std::string text;
  try {
    int fd = ::open(mutex_file_posix(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        return "";
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  } catch (const std::system_error&) {
    return "";
  }
  if (!is_valid_utf8(text)) throw std::runtime_error("the lock file is not UTF-8 text");
  return text;
}

// The first handle of a name creates its listening socket and later ones share it. The connection
// stays -1 until wait_for_client fills it in.
std::optional<Handle> create_pipe_server(const std::string& name, bool, int, int) {
  std::optional<int> fd;
  try {
    fd = listener(name);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (!fd) return std::nullopt;
  Channels& c = channels();
  std::lock_guard lock(c.mutex);
  Handle h = c.next_handle++;
  c.handles[h] = {name, -1};
  return h;
}

// The shutdown makes a blocked accept return with an error, so waiting threads come back with
// false. Handles of this name and their open connections stay until they are closed.
void stop_pipe_server(const std::string& name) {
  Channels& c = channels();
  std::lock_guard creating(c.listener_mutex);
  std::lock_guard lock(c.mutex);
  auto it = c.listeners.find(name);
  if (it == c.listeners.end()) return;
  ::shutdown(it->second, SHUT_RDWR);
  c.retired.push_back(it->second);
  c.listeners.erase(it);
  ::unlink(socket_path(name).c_str());
}

// The descriptor is copied out and the lock released, because accept can block for a long time and
// would hold up every other handle.
bool wait_for_client(Handle handle) {
  Channels& c = channels();
  int listening;
  {
    std::lock_guard lock(c.mutex);
    auto it = c.handles.find(handle);
    if (it == c.handles.end()) return false;
    auto l = c.listeners.find(it->second.first);
    if (l == c.listeners.end()) return false;
    listening = l->second;
  }
  int conn;
  do conn = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  while (conn < 0 && errno == EINTR);
  if (conn < 0) return false;
  if (!set_timeout(conn, kClientDeadlineSeconds)) {
    ::close(conn);
    return false;
  }
  std::lock_guard lock(c.mutex);
  // The handle may have been closed during the wait, so it is looked up again; without an entry to
  // own it, the new connection is closed.
  auto it = c.handles.find(handle);
  if (it == c.handles.end()) {
    ::close(conn);
    return false;
  }
  it->second.second = conn;
  return true;
}

int client_socket(Handle handle) { return connection_of(handle); }

// Returns between 1 and `count` bytes. Nothing means an end of the stream, an error, the time
// limit, no client, or a count of 0.
std::optional<std::string> read_some(Handle handle, std::size_t count) {
  int conn = connection_of(handle);
  if (conn < 0 || count == 0) return std::nullopt;
  std::string buf(count, '\0');
  ssize_t n;
  do n = ::recv(conn, buf.data(), count, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// Bytes read before a failure are dropped. The time limit applies to each piece, not to the whole
// read, and a count of 0 gives an empty string.
std::optional<std::string> read_exact(Handle handle, std::size_t count) {
  std::string out;
  while (out.size() < count) {
    auto piece = read_some(handle, count - out.size());
    if (!piece) return std::nullopt;
    out += *piece;
  }
  return out;
}

bool write_all(Handle handle, const std::string& data) {
  int conn = connection_of(handle);
  return conn >= 0 && send_everything(conn, data);
}

void flush(Handle) {}

// Removing the entry under the lock lets only one of two simultaneous callers get the descriptor,
// so it is closed once.
void disconnect_and_close(Handle handle) {
  Channels& c = channels();
  int conn = -1;
  {
    std::lock_guard lock(c.mutex);
    auto it = c.handles.find(handle);
    if (it == c.handles.end()) return;
    conn = it->second.second;
    c.handles.erase(it);
  }
  close_quietly(conn);
}

void close_handle(Handle handle) { disconnect_and_close(handle); }

// Every attempt opens a new socket and sends the message from its start. The deadline is checked
// only after a failed attempt: a wait_ms of 0 still tries once, and the call can last longer than
// wait_ms.
bool send_to_pipe(const std::string& name, const std::string& data, int wait_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // A wait of 200 ms is raised to the 0.5 s minimum per socket operation; 2000 ms gives 2 s.
  double attempt_timeout = std::max(0.5, wait_ms / 1000.0);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw_errno(errno, "cannot create a socket");
    bool ok = false;
    try {
      ok = set_timeout(fd, attempt_timeout) && connect_to(fd, socket_path(name)) && send_everything(fd, data);
    } catch (const std::system_error&) {
      ok = false;
    }
    if (ok) {
      ::close(fd);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
  }
}

}  // namespace vesk::ipc
