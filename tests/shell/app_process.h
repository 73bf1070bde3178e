#pragma once
// The real program started as a user would, in a private home with its own
// XDG folders, its output kept in files.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

class AppProcess {
 public:
  // Folders: home, data (XDG_DATA_HOME), config, run (XDG_RUNTIME_DIR).
  AppProcess();
  // A program still running then goes with every process it started.
  ~AppProcess();
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data_root() const { return root_ / "data" / "Vesk"; }
  std::filesystem::path runtime() const { return root_ / "run"; }
  const TempDir& root() const { return root_; }

  // Environment changes over the test's own (nothing unsets).
  std::map<std::string, std::optional<std::string>> env;
  // What start() runs: the built program, or a stand-in that starts it.
  std::filesystem::path program = std::filesystem::path(VESK_TEST_BUILD_DIR) / "vesk";

  void start(const std::vector<std::string>& args);
  pid_t pid() const { return child_->pid(); }
  // The exit status, or nothing when still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string out() const;
  std::string err() const;

 private:
  TempDir root_;
  std::unique_ptr<process::ChildProcess> child_;
};

// A TCP port of 127.0.0.1 kept for a server that a program started by the
// test opens later. A socket bound to it (SO_REUSEADDR, never listening)
// keeps every other bind and outgoing connection off the port, while a
// server that sets SO_REUSEADDR too, as the web engine's debugging server
// does, can still listen on it.
class ReservedLoopbackPort {
 public:
  ReservedLoopbackPort();
  ~ReservedLoopbackPort();
  ReservedLoopbackPort(const ReservedLoopbackPort&) = delete;
  ReservedLoopbackPort& operator=(const ReservedLoopbackPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};
// The text of `file` once it holds `needle` (waits up to `timeout`).
std::string wait_for_text(const std::filesystem::path& file, const std::string& needle,
                          std::chrono::milliseconds timeout);

}  // namespace vesk::test
