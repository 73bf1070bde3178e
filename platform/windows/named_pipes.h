#pragma once
// The Windows side of the instance lock and the local message channels:
// named pipes ("\\.\pipe\Vesk.FileHandoff", "\\.\pipe\Vesk.ExtensionJobs")
// and a named mutex ("Local\Vesk.SingleInstance"), behind the calls of the
// Linux layer (platform/ipc.h).
//
// A server creates an instance of the pipe, waits for one client in it,
// reads and writes, then releases it. A handle is a number of this module
// (from 1, never given out twice); a released or unknown one behaves as an
// instance without a client. Reads and writes of a connected client give up
// after a deadline without progress, so a silent client frees its instance.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/windows/pipe_security.h"

namespace vesk::windows {

inline constexpr int kPipeUnlimitedInstances = 255;
inline constexpr int kErrorAlreadyExists = 183;
inline constexpr int kErrorPipeConnected = 535;
inline constexpr unsigned kPipeAccessInbound = 1;
inline constexpr unsigned kPipeAccessDuplex = 3;
inline constexpr unsigned kPipeRejectRemoteClients = 8;
inline constexpr unsigned kGenericWrite = 0x40000000;
inline constexpr unsigned kOpenExisting = 3;

// How long a read from, or a write to, a connected client may go without
// progress (the Linux layer's deadline).
inline constexpr std::chrono::milliseconds kPipeClientDeadline{2000};

using PipeHandle = std::int64_t;
// The mutex's own system handle, as a number.
using LockHandle = std::intptr_t;

// Takes the named mutex: (handle, false) when this call made it and holds
// it, (nothing, true) when it exists already (another process or an earlier
// call of this one holds it). The handle must stay open for the life of the
// process. Throws std::system_error when the mutex cannot be made at all
// (always off Windows).
std::pair<std::optional<LockHandle>, bool> create_mutex(const std::string& name);
// A mutex has no content: nothing to write, "" to read.
void write_mutex_owner(std::optional<LockHandle> handle, const std::string& text);
std::string read_mutex_owner(const std::string& name);

// One instance of the pipe `name`: duplex or inbound only, byte stream,
// blocking, remote clients refused, `buffer` bytes each way, with the access
// list of `security` (the system's default without one). The first instance
// of a name in this process must be the pipe's first instance, so a pipe
// that another process made already gives nothing, as a live server does on
// Linux. Nothing when the system refuses.
std::optional<PipeHandle> create_pipe_server(const std::string& name, bool duplex = false, int max_instances = 1,
                                             int buffer = 4096, const PipeSecurity* security = nullptr);
// Blocks until a client connects (also one that connected before the
// call); false for an unknown handle or when the connection fails.
bool wait_for_client(PipeHandle handle);
// One read of at most `count` bytes; nothing without a client, on error, at
// the client's end, for a count of 0, or after `deadline` without a byte.
std::optional<std::string> read_some(PipeHandle handle, std::size_t count,
                                     std::chrono::milliseconds deadline = kPipeClientDeadline);
// Exactly `count` bytes (empty for 0), or nothing when the client ends or
// stalls first.
std::optional<std::string> read_exact(PipeHandle handle, std::size_t count,
                                      std::chrono::milliseconds deadline = kPipeClientDeadline);
// True when every byte was written within the deadline.
bool write_all(PipeHandle handle, const std::string& data, std::chrono::milliseconds deadline = kPipeClientDeadline);
// Waits until the client has read what was written (bounded by the deadline).
void flush(PipeHandle handle);
// Releases an instance that had no client.
void close_handle(PipeHandle handle);
// Disconnects the client (if any) and releases the instance.
void disconnect_and_close(PipeHandle handle);

// Waits up to `wait_ms` for a free instance of `name`, opens it for writing
// and writes all of `data` (bounded by the larger of 0.5 s and `wait_ms`):
// true only when every byte was written. The server may identify the
// caller but never act as it. One attempt: no server gives false at once.
bool send_to_pipe(const std::string& name, const std::string& data, int wait_ms = 2000);

}  // namespace vesk::windows
