// Cost of the session paths that run per tool run or per status request:
// fingerprinting a large cookie jar, choosing the snapshot of a service
// among several browsers (index read, file tests, unprotect), and the login
// status over a login profile of 2,000 cookies.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>

#include "app/core/folders.h"
#include "app/core/private_temp.h"
#include "app/sessions/login_status.h"
#include "app/sessions/login_windows.h"
#include "app/sessions/refused_sessions.h"
#include "app/sessions/sessions_index_reader.h"
#include "app/sessions/snapshot_intake.h"
#include "app/sites/cookie_jar.h"

namespace {

namespace fs = std::filesystem;

// Builds a cookie jar in the Netscape text format: a header, `lines` filler cookies spread over 97
// hosts, then one instagram login cookie, so the jar holds `lines` + 1 cookies. For i = 100 the
// row is host .site3.test, name cookie100, value value-791900.
std::string jar_of(int lines) {
  std::string jar = "# Netscape HTTP Cookie File\n";
  for (int i = 0; i < lines; ++i) {
    jar += ".site" + std::to_string(i % 97) + ".test\tTRUE\t/\tTRUE\t1999999999\tcookie" + std::to_string(i) +
           "\tvalue-" + std::to_string(i * 7919) + "\n";
  }
  // The login cookie goes last, so a reader going from the top passes all the filler before it.
  // Its expiry of 0 marks a session cookie in this format.
  return jar + ".instagram.com\tTRUE\t/\tTRUE\t0\tsessionid\tabc\n";
}

// One iteration takes both fingerprints of the same jar, so the reported time is their sum;
// building the jar stays outside the loop.
void BM_FingerprintJar5000(benchmark::State& state) {
  const std::string jar = jar_of(5000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::session_fingerprint(jar));
    benchmark::DoNotOptimize(vesk::jar_account_fingerprint(jar));
  }
}
BENCHMARK(BM_FingerprintJar5000)->Unit(benchmark::kMillisecond);

// A data root of its own with the snapshots of four browsers for instagram.
struct World {
  // Both temp directories exist before this body runs, since members are initialised first even
  // when declared below it. The environment and the app folders are process-wide and have to be
  // set before the snapshots are stored. The bus address names a socket path that does not exist,
  // which keeps the user's own session bus out of the run.
  World() {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    ::unsetenv("XDG_DATA_HOME");
    vesk::AppFolders folders;
    folders.user_data_root = root.path();
    folders.sessions_dir = root.path() / "sessions";
    folders.documents_dir = root.path();
    vesk::set_app_folders(folders);
    for (const char* browser : {"Chrome", "Firefox", "Edge", "Brave"}) {
      // Each jar ends with a cookie whose value is the browser's name, so the four snapshots
      // differ in content.
      vesk::store_browser_session("instagram", jar_of(300) + std::string("x\tTRUE\t/\tTRUE\t0\tb\t") + browser + "\n",
                                  browser);
    }
  }
  vesk::PrivateTempDir home{"vesk_bench_home_"}, root{"vesk_bench_root_"};
};

void BM_ChooseSnapshot(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the four snapshots are stored once.
  static World world;
  for (auto _ : state) benchmark::DoNotOptimize(vesk::load_browser_session("instagram"));
}
BENCHMARK(BM_ChooseSnapshot)->Unit(benchmark::kMicrosecond);

void BM_LoginStatus2000Cookies(benchmark::State& state) {
  static World world;
  fs::path db_file = vesk::app_folders().user_data_root / "AuthProfile" / "EBWebView" / "Cookies";
  // A repeated call finds the database of the first one; filling it again would double the rows.
  if (!fs::exists(db_file)) {
    fs::create_directories(db_file.parent_path());
    sqlite3* db = nullptr;
    sqlite3_open(db_file.c_str(), &db);
    // BEGIN puts all the inserts into one transaction, ended by the COMMIT below; without it each
    // insert would be committed by itself.
    sqlite3_exec(db, "CREATE TABLE cookies(host_key TEXT, name TEXT, value TEXT); BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < 2000; ++i) {
      // 2,000 rows over 50 hosts give 40 cookies per host, with names n0 to n1999.
      std::string sql = "INSERT INTO cookies VALUES('.host" + std::to_string(i % 50) + ".test', 'n" +
                        std::to_string(i) + "', 'some cookie value of a usual length')";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  vesk::LoginWindows windows;
  vesk::RefusedSessions refused;
  for (auto _ : state) benchmark::DoNotOptimize(vesk::check_auth_status(windows, refused, {}));
}
BENCHMARK(BM_LoginStatus2000Cookies)->Unit(benchmark::kMillisecond);

}  // namespace
