#pragma once
// Instance lock and local message channels between processes of the same
// user. Everything lives in one private runtime folder: the lock is an
// advisory flock on "<last name part>.lock" (the file also holds the
// holder's text), and a channel is a Unix stream socket named after the last
// part of its name. Names keep the Windows style ("Local\Vesk.SingleInstance",
// "\\.\pipe\Vesk.FileHandoff") so callers are the same on every system.
//
// A server works in instances: create_pipe_server gives a handle resting on
// the one listening socket of the name, wait_for_client accepts one client
// into it, then reads and writes, then disconnect_and_close. A client sends
// one byte string per connection with send_to_pipe.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vesk::ipc {

inline constexpr int kPipeUnlimitedInstances = 255;

// The runtime folder ("vesk" in XDG_RUNTIME_DIR when that names a folder,
// else /tmp/vesk-<uid>), created 0700 and checked to be ours and private.
// Throws std::system_error when it cannot be had.
std::string runtime_dir();
// The socket path of a channel name (throws like runtime_dir).
std::string socket_path(const std::string& name);
// The lock file of a lock name (throws like runtime_dir).
std::string mutex_file_posix(const std::string& name);

// Takes the lock without waiting: (descriptor, false) when this opening now
// holds it; (nothing, true) when it is held elsewhere (or the attempt
// failed). Throws std::system_error when the folder or file cannot be had.
// The descriptor must stay open for the life of the process.
std::pair<std::optional<int>, bool> create_mutex(const std::string& name);
// Replaces the lock file's content (nothing without a handle). Throws on failure.
void write_mutex_owner(std::optional<int> handle, const std::string& text);
// The lock file's content, "" when it cannot be read.
std::string read_mutex_owner(const std::string& name);

using Handle = std::int64_t;

// A new server instance of `name`, or nothing when the channel cannot be had
// (a live server of another process holds it, or the socket cannot be made).
// `duplex`, `max_instances` and `buffer` matter only on Windows.
std::optional<Handle> create_pipe_server(const std::string& name, bool duplex = false, int max_instances = 1,
                                         int buffer = 4096);
// How long a server waits for each read from (and write to) an accepted
// client: a client that connects and stays silent gives up its turn.
inline constexpr double kClientDeadlineSeconds = 2.0;

// Stops accepting on `name`'s listening socket in this process: waiters in
// wait_for_client return false and the socket file goes; a later
// create_pipe_server makes a new one. For servers that end before the process.
void stop_pipe_server(const std::string& name);

// Blocks until one client is accepted into the handle; its reads and writes
// then fail after kClientDeadlineSeconds without progress.
bool wait_for_client(Handle handle);
// The socket of a handle's accepted client (-1 without one), for a server
// that waits on many clients at once; the handle keeps owning it.
int client_socket(Handle handle);
// One receive of at most `count` bytes; nothing on error or end of stream.
std::optional<std::string> read_some(Handle handle, std::size_t count);
// Exactly `count` bytes, or nothing when the client ends first.
std::optional<std::string> read_exact(Handle handle, std::size_t count);
bool write_all(Handle handle, const std::string& data);
void flush(Handle handle);
void close_handle(Handle handle);
void disconnect_and_close(Handle handle);

// Sends `data` as one connection's whole payload; retries every 0.1 s while
// no server takes it, until `wait_ms` has passed. True when every byte was
// handed over.
bool send_to_pipe(const std::string& name, const std::string& data, int wait_ms = 2000);

}  // namespace vesk::ipc
