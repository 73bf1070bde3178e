/*
 * Runs one tool install and reports it to the setup page by evaluating small scripts there.
 * Progress passes through a throttle that outlives a single run; success closes the window, while
 * failure leaves it open with a message so that the page can offer another try.
 */
#include "app/tools/setup_install.h"

#include <cxxabi.h>

#include <typeinfo>

#include "app/core/json_forms.h"
#include "app/core/logger.h"
#include "app/tools/tool_installer.h"

namespace vesk {
namespace {

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The failure's type, for the log line's details.
std::string type_name(const std::exception& e) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(e).name();
  // The demangled name is allocated with malloc, so it is released with free, also when it is
  // null.
  std::free(demangled);
  return name;
}

}  // namespace

std::string progress_script(std::int64_t done, std::int64_t total) {
  return "progress(" + std::to_string(done) + "," + std::to_string(total) + ")";
}

std::string fail_script(const std::string& message) { return "fail(" + to_page_json(Json(message)) + ")"; }

ProgressThrottle::ProgressThrottle(SetupWindowLink& window, Clock clock)
    : window_(window), clock_(clock ? std::move(clock) : Clock(monotonic_seconds)) {}

void ProgressThrottle::operator()(std::int64_t done, std::int64_t total) {
  double now = clock_();
  {
    std::lock_guard lock(mutex_);
    // With the last push at 10.0 s, a call at 10.1 s with 5 of 10 is dropped, but 10 of 10 goes
    // out.
    if (now - last_ < 0.2 && done < total) return;
    last_ = now;
  }
  // Runs after the lock is released, so a slow page does not hold up other callers at the mutex.
  window_.eval_js(progress_script(done, total));
}

void run_setup_install(SetupWindowLink& window, ProgressThrottle& progress, const ManifestRequest& manifest) {
  try {
    Json entries = load_bin_manifest(manifest);
    install_bins(entries, {}, [&](std::int64_t done, std::int64_t total) { progress(done, total); });
    window.destroy();
  } catch (const ToolInstallError& e) {
    window.eval_js(fail_script(linux_bin_message(e.cause)));
  } catch (const std::exception& e) {
    app_log().error(std::string("Linux binaries setup failed: ") + e.what(), "failure of type " + type_name(e));
    window.eval_js(fail_script(linux_bin_message("server")));
  }
}

}  // namespace vesk
