/*
 * Runs the program in a throwaway folder tree and observes it from outside through its exit
 * status, its output files and the text it writes. The constructor fills `env`, a test may change
 * it, and start() turns it into the child's environment, so later changes reach only the next
 * start. wait() dereferences the child, so start() must come first.
 */
#include "tests/shell/app_process.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace vesk::test {

AppProcess::AppProcess() {
  // XDG requires the runtime folder to be open to its owner alone, hence the 0700 below.
  for (auto sub : {"home", "data", "config", "run"}) fs::create_directories(root_ / sub);
  ::chmod((root_ / "run").c_str(), 0700);
  env = {{"HOME", (root_ / "home").string()},
         {"XDG_DATA_HOME", (root_ / "data").string()},
         {"XDG_CONFIG_HOME", (root_ / "config").string()},
         {"XDG_RUNTIME_DIR", (root_ / "run").string()},
         {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
         {"VESK_DATA_DIR", std::nullopt},
         {"APPIMAGE", std::nullopt},
         {"SUPABASE_URL", std::nullopt},
         {"WAYLAND_DISPLAY", std::nullopt}};
}

AppProcess::~AppProcess() {
  // Null when start() never ran. This body runs before the members are destroyed, so the processes
  // go before `root_` does.
  if (child_) process::kill_child_tree(*child_);
}

void AppProcess::start(const std::vector<std::string>& args) {
  process::SpawnOptions o;
  // The program becomes `$0` and `args` become `$@`, so no argument is parsed as shell text.
  // `exec` replaces the shell, which makes pid() the program's own and lets signals reach it. Each
  // start truncates both output files.
  o.argv = {"sh", "-c", "exec \"$0\" \"$@\" >\"$VESK_TEST_OUT\" 2>\"$VESK_TEST_ERR\"", program.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = root_.path();
  for (const auto& [k, v] : env) o.env.emplace_back(k, v);
  o.env.emplace_back("VESK_TEST_OUT", (root_ / "stdout.txt").string());
  o.env.emplace_back("VESK_TEST_ERR", (root_ / "stderr.txt").string());
  o.stdout_mode = o.stderr_mode = process::Output::Null;
  child_ = process::ChildProcess::spawn(o);
}

std::optional<int> AppProcess::wait(std::chrono::milliseconds timeout) { return child_->wait_for(timeout); }

std::string AppProcess::out() const { return read_file(root_ / "stdout.txt"); }
std::string AppProcess::err() const { return read_file(root_ / "stderr.txt"); }

ReservedLoopbackPort::ReservedLoopbackPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The port stays 0, so the kernel picks a free one and getsockname() reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("no loopback port");
  }
  port_ = ntohs(addr.sin_port);
}

ReservedLoopbackPort::~ReservedLoopbackPort() { ::close(fd_); }

// On timeout it returns the last text read, or an empty string if the file never appeared, so
// callers check for `needle` themselves.
std::string wait_for_text(const fs::path& file, const std::string& needle, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::exists(file, ec)) {
      text = read_file(file);
      if (text.find(needle) != std::string::npos) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return text;
}

}  // namespace vesk::test
