// Test helper: a program that runs a telemetry session the way the
// application does, in the data folder VESK_DATA_DIR, then:
//   start           starts a session and ends it cleanly (sending the queue)
//   segv            starts a session, then dies of SIGSEGV while starting
//   fatal           starts a session, then fails fatally: crash block, immediate send
//   burst           queues packets as fast as it can, printing each one's number
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/core/folders.h"
#include "app/telemetry/crash_log.h"
#include "app/telemetry/telemetry_packets.h"
#include "app/telemetry/telemetry_session.h"
#include "app/vesk_boot.h"

namespace {

[[gnu::noinline, gnu::no_sanitize("null")]] void write_through_null(volatile int* where) { *where = 42; }

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  vesk_boot::install();
  std::filesystem::path data = vesk_boot::data_dir();
  std::string home = home_dir().string();
  std::string mode = argc > 1 ? argv[1] : "start";
  if (mode == "burst") {
    for (long i = 0;; ++i) {
      Json body = {{"session_id", "burst-" + std::to_string(i)}, {"padding", std::string(2000, 'x')}};
      telemetry_queue(data, "telemetry", body);
      std::printf("%ld\n", i);
      std::fflush(stdout);
    }
  }
  vesk_boot::uninstall();
  install_crash_hooks(data);
  telemetry_start(data, home);
  telemetry_count(data, "download.video");
  telemetry_count(data, "download.video");
  if (mode == "segv") write_through_null(nullptr);
  if (mode == "fatal") {
    write_crash_log(data, "std::runtime_error", "the window could not be made in " + home + "/x", "");
    telemetry_crash_now(data, home);
    return 1;
  }
  telemetry_mark_ready(data);
  // The application bounds this send by kTelemetryEndTimeoutS; here it may
  // take as long as a loaded machine needs, so each start's sends are all
  // done (and counted) before it exits.
  telemetry_end(data, true, 60.0);
  vesk_boot::close();
  return 0;
}
