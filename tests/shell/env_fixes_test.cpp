/*
 * Checks the start-up choices made from the machine and its environment: whether graphics are
 * emulated, which variables are set before Qt starts, and what path the program reports for
 * itself. The graphics tests build a small folder tree with links and pass its root to the code.
 * The environment tests hand in a map of variables, plus callbacks for the file and GPU checks
 * that also record whether they were called. So the tables check which questions were asked as
 * well as the resulting values.
 */
#include "app/shell/env_fixes.h"

#include <gtest/gtest.h>

#include <set>

#include "app/shell/gpu_rule.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A fake /sys/class/drm: each render node's device/driver links to a driver
// folder (or to nothing, when the driver is "").
fs::path make_drm(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& nodes) {
  fs::path drm = dir / "drm";
  fs::create_directories(drm);
  // Made even when no node names a driver, so the dangling link below lacks only its last part.
  fs::create_directories(dir / "drivers");
  int n = 0;
  for (const auto& [node, driver] : nodes) {
    // The counter gives each node its own device folder; two nodes sharing a driver would
    // otherwise collide on the "driver" link.
    fs::path device = dir / "devices" / std::to_string(n++);
    fs::create_directories(device);
    // The target is relative to devices/N, so ../../ leads back to the temporary folder. Nothing
    // creates gone_driver there.
    if (driver == "<dangling>") fs::create_symlink("../../drivers/gone_driver", device / "driver");
    else if (!driver.empty()) {
      fs::create_directories(dir / "drivers" / driver);
      fs::create_symlink(fs::relative(dir / "drivers" / driver, device), device / "driver");
    }
    fs::create_directories(drm / node);
    fs::create_symlink(device, drm / node / "device");
  }
  return drm;
}

// One render node with a driver outside the emulated set makes the answer false, whatever the
// others hold; with virtio_gpu and i915 together it is false. Nodes without a driver link do not
// count either way. The dangling case gives false because the name comes from the link itself, not
// from the folder it points to.
TEST(GpuRule, EmulatedGraphicsFromTheRenderNodesDrivers) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> nodes;
    bool emulated;
  } cases[] = {
      {"no render node", {}, true},
      {"only a card node", {{"card0", "i915"}}, true},
      {"virtio only", {{"renderD128", "virtio_gpu"}}, true},
      {"two emulated drivers", {{"renderD128", "qxl"}, {"renderD129", "simpledrm"}}, true},
      {"virtio and a real GPU", {{"renderD128", "virtio_gpu"}, {"renderD129", "i915"}}, false},
      {"a real GPU", {{"renderD128", "amdgpu"}}, false},
      {"driver names compare exactly", {{"renderD128", "Virtio_GPU"}}, false},
      {"no driver link: skipped", {{"renderD128", ""}}, true},
      {"no driver link beside a real GPU", {{"renderD128", ""}, {"renderD129", "nouveau"}}, false},
      {"dangling link still names its driver", {{"renderD128", "<dangling>"}}, false},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case: nodes left from an earlier one would change the answer, and
    // making the same links twice would throw.
    TempDir dir;
    EXPECT_EQ(linux_gpu_is_virtual(make_drm(dir, c.nodes)), c.emulated) << c.name;
  }
  TempDir dir;
  EXPECT_TRUE(linux_gpu_is_virtual(dir / "missing")) << "no drm folder";
}

// The return value tells whether the flags were set. A variable that is present but empty counts
// as the user's choice and stays as it is.
TEST(GpuRule, SoftwareRenderingOnlyWhenTheFlagsAreAbsent) {
  TempDir dir;
  fs::path emulated = make_drm(dir, {});
  MapEnvironment env;
  EXPECT_TRUE(software_rendering_on_virtual_gpu(env, emulated));
  EXPECT_EQ(env.vars["QTWEBENGINE_CHROMIUM_FLAGS"], "--disable-gpu");

  MapEnvironment empty_flags(std::map<std::string, std::string>{{"QTWEBENGINE_CHROMIUM_FLAGS", ""}});
  EXPECT_FALSE(software_rendering_on_virtual_gpu(empty_flags, emulated));
  EXPECT_EQ(empty_flags.vars["QTWEBENGINE_CHROMIUM_FLAGS"], "");

  // A second folder, so that the i915 node does not appear in the tree that stands for emulated
  // graphics.
  TempDir real_dir;
  MapEnvironment real;
  EXPECT_FALSE(software_rendering_on_virtual_gpu(real, make_drm(real_dir, {{"renderD128", "i915"}})));
  EXPECT_FALSE(real.holds("QTWEBENGINE_CHROMIUM_FLAGS"));
}

TEST(EnvFixes, QtQuickSoftwareOnWaylandWithEmulatedGraphics) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool emulated;
    // nullopt means the variable is absent afterwards, which differs from "", present but empty.
    std::optional<std::string> backend;
    // The GPU is asked about only when WAYLAND_DISPLAY is non-empty, but then even if a backend is
    // already set.
    bool gpu_tested;
  } cases[] = {
      {"no Wayland", {}, true, std::nullopt, false},
      {"empty WAYLAND_DISPLAY", {{"WAYLAND_DISPLAY", ""}}, true, std::nullopt, false},
      {"Wayland, emulated", {{"WAYLAND_DISPLAY", "wayland-0"}}, true, "software", true},
      {"Wayland, real GPU", {{"WAYLAND_DISPLAY", "wayland-0"}}, false, std::nullopt, true},
      {"backend already empty", {{"WAYLAND_DISPLAY", "w"}, {"QT_QUICK_BACKEND", ""}}, true, "", true},
      {"backend already set", {{"WAYLAND_DISPLAY", "w"}, {"QT_QUICK_BACKEND", "rhi"}}, true, "rhi", true},
  };
  for (const auto& c : cases) {
    MapEnvironment env(c.env);
    env.vars["SSL_CERT_FILE"] = "/x";  // keep the CA step out of this table
    bool tested = false;
    linux_env_before_qt(
        env, [](const fs::path&) { return false; },
        [&] {
          tested = true;
          return c.emulated;
        });
    EXPECT_EQ(env.get("QT_QUICK_BACKEND"), c.backend) << c.name;
    EXPECT_EQ(tested, c.gpu_tested) << c.name;
  }
}

TEST(EnvFixes, SystemCaBundleWhenTheLibrarysOwnIsMissing) {
  // Asked for at run time, since the path depends on how the TLS library was built.
  const std::string openssl_default = tls_default_ca_file();
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // The only paths the file callback reports as present; the real disk is not consulted by it.
    std::set<std::string> existing;
    std::optional<std::string> expected;
    bool any_test;
  } cases[] = {
      {"set but empty: untouched, nothing tested", {{"SSL_CERT_FILE", ""}}, {}, "", false},
      {"library default present", {}, {openssl_default, "/etc/ssl/cert.pem"}, std::nullopt, true},
      {"only the last bundle", {}, {"/etc/ssl/cert.pem"}, "/etc/ssl/cert.pem", true},
      {"first present wins",
       {},
       {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"},
       "/etc/pki/tls/certs/ca-bundle.crt",
       true},
      {"none present", {}, {}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    MapEnvironment env(c.env);
    bool tested = false;
    // With no WAYLAND_DISPLAY in these cases, the graphics answer plays no part.
    linux_env_before_qt(
        env,
        [&](const fs::path& p) {
          tested = true;
          return c.existing.count(p.string()) > 0;
        },
        [] { return false; });
    EXPECT_EQ(env.get("SSL_CERT_FILE"), c.expected) << c.name;
    EXPECT_EQ(tested, c.any_test) << c.name;
  }
}

// A plain existence check would accept the folder, so the test must be for a regular file.
TEST(EnvFixes, AFolderAtABundlePathIsNoBundle) {
  TempDir dir;
  fs::create_directories(dir / "bundle.crt");
  EXPECT_FALSE(is_regular_file_quiet(dir / "bundle.crt"));
  EXPECT_FALSE(is_regular_file_quiet(dir / "missing"));
}

// A relative path containing a slash is joined to the working folder and then normalised:
// ../x/./app from /opt/tool becomes /opt/tool/../x/./app, then /opt/x/app.
TEST(EnvFixes, ProgramPathIsAbsoluteAndNormalised) {
  auto exe = [] { return fs::path("/proc-self/vesk"); };
  struct Case {
    const char* argv0;
    const char* cwd;
    const char* expected;
  } cases[] = {
      {"./bin/app", "/opt/tool", "/opt/tool/bin/app"},
      {"/opt/tool/../tool/app", "/", "/opt/tool/app"},
      {"bin//app/", "/opt", "/opt/bin/app"},
      {"../x/./app", "/opt/tool", "/opt/x/app"},
      // A bare name was found on PATH: it names no file in the current folder.
      {"app", "/home/u", "/proc-self/vesk"},
  };
  // Paths compare element by element, so a leftover dot part or trailing slash would fail here.
  for (const auto& c : cases) EXPECT_EQ(real_process_path(c.argv0, c.cwd, exe), fs::path(c.expected)) << c.argv0;

  TempDir dir;
  fs::create_symlink("/usr/bin/true", dir / "link");
  EXPECT_EQ(real_process_path((dir / "link").string(), "/", exe), dir / "link") << "links are not resolved";
  EXPECT_TRUE(real_process_path("vesk").is_absolute());
}

}  // namespace
}  // namespace vesk
