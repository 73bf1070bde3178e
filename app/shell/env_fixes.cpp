/*
 * Prepares the environment that Qt and OpenSSL will read, and works out the running program's
 * path. The outside world comes in as callables and an Environment object, so linux_env_before_qt
 * and the three-argument real_process_path can run on substitutes, while the one-argument form
 * supplies the real directory and the kernel's link.
 */
#include "app/shell/env_fixes.h"

#include <openssl/x509.h>

#include "app/core/folders.h"
#include "app/shell/gpu_rule.h"

namespace fs = std::filesystem;

namespace vesk {

bool is_regular_file_quiet(const fs::path& path) {
  // The error_code overload turns an unreadable path into false instead of an exception.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool display_configured() {
  for (const char* var : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (!env_or_empty(var).empty()) return true;
  return false;
}

std::string tls_default_ca_file() {
  const char* file = X509_get_default_cert_file();
  return file ? std::string(file) : std::string();
}

void linux_env_before_qt(Environment& env, const PathTest& file_exists, const GpuTest& gpu_is_virtual) {
  if (env.has_value("WAYLAND_DISPLAY")) {
    bool emulated = gpu_is_virtual ? gpu_is_virtual() : linux_gpu_is_virtual();
    if (emulated && !env.holds("QT_QUICK_BACKEND")) env.set("QT_QUICK_BACKEND", "software");
  }
  if (!env.holds("SSL_CERT_FILE")) {
    if (file_exists(tls_default_ca_file())) return;
    for (const char* bundle : kSystemCaBundles) {
      if (file_exists(bundle)) {
        env.set("SSL_CERT_FILE", bundle);
        break;
      }
    }
  }
}

fs::path real_process_path(const std::string& argv0, const fs::path& cwd, const std::function<fs::path()>& self_exe) {
  if (argv0.find('/') == std::string::npos && self_exe) {
    fs::path exe = self_exe();
    if (!exe.empty()) return exe;
  }
  fs::path p = fs::path(argv0).is_absolute() ? fs::path(argv0) : cwd / argv0;
  p = p.lexically_normal();
  // With cwd /home/u, "./bin/../vesk/" normalises to /home/u/vesk/; the trailing slash leaves no
  // filename, so parent_path then gives /home/u/vesk.
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

fs::path real_process_path(const std::string& argv0) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return real_process_path(argv0, cwd, [] {
    std::error_code e;
    return fs::read_symlink("/proc/self/exe", e);
  });
}

}  // namespace vesk
