#pragma once
// Environment fixes made before Qt loads and before the first HTTPS request,
// and the program's own path. Neither replaces a value already set.
#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "app/shell/process_env.h"

namespace vesk {

// System CA bundles tried, in order, when the TLS library's own default CA
// file is missing.
inline constexpr std::array<const char*, 4> kSystemCaBundles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

using PathTest = std::function<bool(const std::filesystem::path&)>;
using GpuTest = std::function<bool()>;

// True when `path` names an existing regular file (following links).
bool is_regular_file_quiet(const std::filesystem::path& path);

// Whether Qt has a display to reach: QT_QPA_PLATFORM, DISPLAY or
// WAYLAND_DISPLAY is set (Qt ends the process when it finds none).
bool display_configured();

// The CA file OpenSSL reads when no environment variable names one.
std::string tls_default_ca_file();

// 1. With a non-empty WAYLAND_DISPLAY on emulated graphics, QT_QUICK_BACKEND
//    becomes "software" unless held.
// 2. Unless SSL_CERT_FILE is held: when OpenSSL's default CA file is missing,
//    the first existing system bundle becomes SSL_CERT_FILE.
void linux_env_before_qt(Environment& env, const PathTest& file_exists = is_regular_file_quiet,
                         const GpuTest& gpu_is_virtual = {});

// The absolute path of the running program: argv[0] made absolute against
// `cwd` and normalised (no ".", "..", doubled or trailing separators;
// links are not resolved). A bare name (no "/", found on PATH by the shell)
// names no file in `cwd`, so the kernel's name for the executable
// (`self_exe`) is used for it instead.
std::filesystem::path real_process_path(const std::string& argv0, const std::filesystem::path& cwd,
                                        const std::function<std::filesystem::path()>& self_exe);
std::filesystem::path real_process_path(const std::string& argv0);

}  // namespace vesk
