// The extension's self-update inside a real update pass: a signed manifest
// and the extension zip served over loopback HTTPS with a test CA.
#include <gtest/gtest.h>

#include <fstream>

#include "app/core/json_forms.h"
#include "app/core/sha256.h"
#include "app/extension/extension_update.h"
#include "app/extension/extension_zip.h"
#include "app/update/update_check.h"
#include "platform/process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signing.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// A zip of `files` (name -> content) made by python3's zipfile. Contents
// of a special form: "@link:<target>" makes a symbolic-link entry,
// "@zeros:<n>" n zero bytes (deflated), "@lying:<n>" n zero bytes whose
// sizes in the zip say 10, "@many:<n>" n one-byte files under the name.
std::string make_zip(const fs::path& where, const Json& files) {
  // The script gets the path as argv[1] and the JSON map as argv[2]. It writes the archive, then
  // patches the bytes of "@lying:" entries, since zipfile itself records true sizes. In the zip
  // format the uncompressed size sits at offset 22 of a local header (name length at 26, name at
  // 30) and at 24 of a central directory record (28 and 46). Both are set to 10 so the two places
  // agree. A link entry needs create_system 3 (Unix) and a link file mode in the upper 16 bits of
  // external_attr.
  auto run = process::run_capture({"python3", "-c",
                                   "import json, sys, zipfile\n"
                                   "lying = []\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                   "    for name, data in json.loads(sys.argv[2]).items():\n"
                                   "        if data.startswith('@link:'):\n"
                                   "            info = zipfile.ZipInfo(name)\n"
                                   "            info.create_system = 3\n"
                                   "            info.external_attr = 0o120777 << 16\n"
                                   "            z.writestr(info, data[6:])\n"
                                   "        elif data.startswith('@zeros:') or data.startswith('@lying:'):\n"
                                   "            z.writestr(name, bytes(int(data[7:])))\n"
                                   "            if data.startswith('@lying:'): lying.append(name.encode())\n"
                                   "        elif data.startswith('@many:'):\n"
                                   "            for i in range(int(data[6:])): z.writestr(name + str(i), 'x')\n"
                                   "        else:\n"
                                   "            z.writestr(name, data)\n"
                                   "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                                   "def say(sig, size_at, name_len_at, name_at, name):\n"
                                   "    i = b.find(sig)\n"
                                   "    while i >= 0:\n"
                                   "        n = int.from_bytes(b[i + name_len_at:i + name_len_at + 2], 'little')\n"
                                   "        if bytes(b[i + name_at:i + name_at + n]) == name:\n"
                                   "            b[i + size_at:i + size_at + 4] = (10).to_bytes(4, 'little')\n"
                                   "        i = b.find(sig, i + 4)\n"
                                   "for name in lying:\n"
                                   "    say(b'PK\\x03\\x04', 22, 26, 30, name)\n"
                                   "    say(b'PK\\x01\\x02', 24, 28, 46, name)\n"
                                   "open(sys.argv[1], 'wb').write(b)\n",
                                   where.string(), files.dump()});
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // After a failed script the test goes on with whatever the file holds, and the script's stderr
  // is in the failure message.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::ifstream in(where, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The version also goes into js/background.js, so reading that file tells which build is
// installed. dump() writes the manifest without spaces, as {"version":"1.3.0"}, unlike the
// hand-written manifests in these tests, which have a space after the colon.
Json extension_files(const std::string& version) {
  return Json{{"manifest.json", Json{{"version", version}}.dump()},
              {"build-id.json", R"({"id": "00112233445566778899aabb"})"},
              {"js/background.js", "// " + version}};
}

// Takes the map by value, so the caller's map stays as it was. A name already in the map gets the
// new content.
Json with_file(Json files, const std::string& name, const std::string& content) {
  files[name] = content;
  return files;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class ExtensionUpdate : public test::UserDataTest {
 protected:
  // Sets up an installed extension at version 1.2 and a server that can offer a newer one. The
  // handlers capture `this` and look at manifest, served and cut_midway at request time, so a test
  // can change them between passes while the server keeps running.
  ExtensionUpdate() {
    server.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    server.server().Get("/extension.zip", [this](const httplib::Request&, httplib::Response& res) {
      if (!cut_midway) return res.set_content(served, "application/zip");
      // Half the bytes, then the connection drops.
      res.set_content_provider(served.size(), "application/zip",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The response has promised served.size() bytes. The first call,
                                 // at offset 0, sends half of them; the next call has a higher
                                 // offset and returns false, which makes httplib give up the
                                 // response with the rest unsent.
                                 if (offset > 0) return false;
                                 sink.write(served.data(), served.size() / 2);
                                 return true;
                               });
    });
    server.start();
    // The slash at the end lets file names be appended directly, as in origin + "extension.zip".
    origin = server.origin() + "/";
    ext_dir = dir / "resources" / "extension";
    fs::create_directories(ext_dir);
    std::ofstream(ext_dir / "manifest.json") << R"({"version": "1.2"})";
    std::ofstream(ext_dir / "build-id.json") << R"({"id": "ffffffffffffffffffff"})";
    // extension_files() has no file of this name, so it tells a replaced folder, where it is gone,
    // from one that was left alone or merged into.
    std::ofstream(ext_dir / "old-only.js") << "old";
  }
  // The handlers use this object's members, so the server is stopped here, before the members are
  // destroyed. A test may have stopped it already.
  ~ExtensionUpdate() override { server.stop(); }

  // Signs a manifest for the given zip bytes. Digest and size come from announced_zip and not from
  // `served`, so a test can sign one thing and serve another. The application version 0.0.1 equals
  // the one `state` reports, which leaves the extension as the part with something new.
  void publish(const std::string& version, const std::string& announced_zip) {
    Json payload{{"version", "0.0.1"},
                 {"extension",
                  {{"version", version},
                   {"url", origin + "extension.zip"},
                   {"sha256", sha256_hex(announced_zip)},
                   {"size", announced_zip.size()}}}};
    manifest = to_indented_json(key.signed_document(payload));
  }

  // Runs one whole update check and returns what run_extension_update answered. The string stays
  // empty if the check never gets as far as the update_extension hook, for example on a bad
  // manifest signature, so an expected "failed" also proves that the hook ran.
  std::string pass() {
    std::string result;
    UpdateCheckOptions o;
    o.origin = origin;
    o.public_key = key.public_key_b64();
    o.dest_dir = dir / "update";
    o.download = false;
    o.opener = https_update_opener(origin, std::chrono::seconds(5));
    // Uses the same two folders as the update hook below, so a zip kept by one pass is what the
    // next pass can restore from.
    o.restore_extension = [this](const fs::path& dest) { restore_extension_update(dest, ext_dir); };
    o.update_extension = [&](const Json& payload, const fs::path& dest, const UpdateOpener& opener,
                             const std::string& from) {
      result = run_extension_update(payload, dest, ext_dir, opener, from);
    };
    run_app_update_check(state, o);
    return result;
  }

  // The order of these members matters, as C++ builds them from top to bottom: the certificates
  // need the folder, and the trust setting and the server need the certificates.
  test::TempDir cert_dir;
  test::TestCertificates certs{cert_dir.path()};
  // OpenSSL reads its default CA file from this variable, so the client accepts the loopback
  // server's certificate while the fixture lives.
  test::ScopedEnv trust{"SSL_CERT_FILE", certs.ca_cert.string()};
  test::LoopbackServer server{certs};
  test::TestSigningKey key;
  std::string origin, manifest, served;
  bool cut_midway = false;
  fs::path ext_dir;
  AppUpdateState state{[] { return std::optional<std::string>("0.0.1"); }};
};

// Follows one update through its life: install over 1.2, a second pass with nothing to do, then a
// restore from the kept files alone.
TEST_F(ExtensionUpdate, SignedZipReplacesTheFolderAndIsKeptForRestore) {
  served = make_zip(dir / "new.zip", extension_files("1.3.0"));
  publish("1.3.0", served);
  // Work folders left by a run that died midway are cleared first.
  fs::create_directories(dir / "resources/extension.new/js");
  // If the work folder were reused as it is, this file would be moved into the installed extension
  // along with the new files.
  std::ofstream(dir / "resources/extension.new/stale.js") << "stale";
  fs::create_directories(dir / "resources/extension.old");
  // The extension folder itself still exists here, so this copy is a leftover to delete and not
  // the last copy to rescue, unlike in AnInstallAfterALostSwapPutsTheOldCopyBackFirst.
  std::ofstream(dir / "resources/extension.old/manifest.json") << R"({"version": "0.9"})";
  EXPECT_EQ(pass(), "updated");
  EXPECT_FALSE(fs::exists(ext_dir / "stale.js"));
  EXPECT_EQ(read(ext_dir / "js/background.js"), "// 1.3.0");
  EXPECT_FALSE(fs::exists(ext_dir / "old-only.js"));
  EXPECT_FALSE(fs::exists(dir / "resources/extension.new"));
  EXPECT_FALSE(fs::exists(dir / "resources/extension.old"));
  // The zip must be kept byte for byte, because a later restore checks it against the digest in
  // the kept offer.
  EXPECT_EQ(read(dir / "update/extension.zip"), served);
  EXPECT_FALSE(fs::exists(dir / "update/extension.zip.part"));
  EXPECT_EQ(read(dir / "update/extension-offer.json"), to_ascii_json(Json{{"version", "1.3.0"},
                                                                          {"url", origin + "extension.zip"},
                                                                          {"sha256", sha256_hex(served)},
                                                                          {"size", served.size()}},
                                                                     -1, false));
  // The manifest still offers 1.3.0, which the folder now holds, so the same offer is no longer
  // newer.
  EXPECT_EQ(pass(), "uptodate");

  // An install of the application put an older build back: the next pass
  // installs the kept zip again before going online.
  fs::remove_all(ext_dir);
  fs::create_directories(ext_dir);
  std::ofstream(ext_dir / "manifest.json") << R"({"version": "1.0"})";
  // With the server down, the restored files can come from nowhere but the update folder.
  server.stop();
  EXPECT_TRUE(restore_extension_update(dir / "update", ext_dir));
  EXPECT_EQ(read(ext_dir / "js/background.js"), "// 1.3.0");
}

TEST_F(ExtensionUpdate, TamperedOrHostileZipsAreRefused) {
  // How the served bytes differ from the signed ones. With AsSigned and NotAZip they are the same,
  // so digest and size match and the refusal has to come from reading the zip.
  enum class Serve { AsSigned, Flipped, Longer, CutMidway, NotAZip };
  struct Case {
    const char* what;
    Json files;
    Serve serve;
    // Text expected in the log directly after "extension update: failed: ".
    const char* logged;
  };
  // The bound cases go just past their limits. "@many:" adds kExtensionZipMaxEntries files to the
  // three of extension_files(), so the zip is three entries over. "@zeros:" adds
  // kExtensionZipMaxBytes zero bytes to the small files; they deflate well, so the zip itself
  // stays small and the limit is met on extraction. The "v1.3.0" case shows that the manifest
  // inside must carry the announced version text, not merely an equivalent one.
  const Case cases[] = {
      {"bytes that differ from the signed digest", extension_files("1.3.0"), Serve::Flipped,
       "doesn't match its signature"},
      {"more bytes than announced", extension_files("1.3.0"), Serve::Longer, "bigger than announced"},
      {"a connection that drops midway", extension_files("1.3.0"), Serve::CutMidway, ""},
      {"a file that is not a zip", Json::object(), Serve::NotAZip, ""},
      {"an entry climbing out of the folder",
       Json{{"../escaped.js", "x"}, {"manifest.json", R"({"version": "1.3.0"})"}}, Serve::AsSigned,
       "zip entry outside the folder"},
      {"an absolute entry", Json{{"/tmp/abs.js", "x"}}, Serve::AsSigned, "zip entry outside the folder"},
      {"a link entry", Json{{"manifest.json", R"({"version": "1.3.0"})"}, {"build-id.json", "{}"}, {"l", "@link:/etc"}},
       Serve::AsSigned, "zip entry outside the folder"},
      {"another version inside", extension_files("v1.3.0"), Serve::AsSigned,
       "zip doesn't hold the announced extension"},
      {"no build-id.json inside", Json{{"manifest.json", R"({"version": "1.3.0"})"}, {"js/background.js", "//"}},
       Serve::AsSigned, "zip doesn't hold the announced extension"},
      {"more entries than the bound",
       with_file(extension_files("1.3.0"), "many/", "@many:" + std::to_string(kExtensionZipMaxEntries)),
       Serve::AsSigned, "zip holds too many entries"},
      {"more bytes once extracted than the bound",
       with_file(extension_files("1.3.0"), "big.bin", "@zeros:" + std::to_string(kExtensionZipMaxBytes)),
       Serve::AsSigned, "zip too large once extracted"},
      {"an entry larger than the zip says", with_file(extension_files("1.3.0"), "big.bin", "@lying:2000000"),
       Serve::AsSigned, "zip entry larger than it says"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string zip =
        c.serve == Serve::NotAZip ? std::string("PK but not an archive") : make_zip(dir / "case.zip", c.files);
    // Signs the intact bytes. The lines below then change only `served`, so the signed digest and
    // size keep describing the original zip.
    publish("1.3.0", zip);
    served = zip;
    // XOR with a nonzero value always changes the byte, and the length stays the same, so a size
    // check could not notice it and the digest has to.
    if (c.serve == Serve::Flipped) served[served.size() / 2] ^= 0x55;
    if (c.serve == Serve::Longer) served += "trailing bytes";
    cut_midway = c.serve == Serve::CutMidway;
    // The log grows over all cases. Searching from its present length keeps a line of an earlier
    // case from passing for this one.
    std::size_t log_before = log().size();
    EXPECT_EQ(pass(), "failed");
    EXPECT_NE(log().find(std::string("extension update: failed: ") + c.logged, log_before), std::string::npos) << log();
    // This also keeps the cases independent: each one needs the folder still at 1.2, since an
    // installed 1.3.0 would make the next offer no longer newer.
    EXPECT_EQ(read(ext_dir / "manifest.json"), R"({"version": "1.2"})");
    EXPECT_TRUE(fs::exists(ext_dir / "old-only.js"));
    EXPECT_FALSE(fs::exists(dir / "escaped.js"));
    // "../escaped.js" taken from the work folder resources/extension.new would land here.
    EXPECT_FALSE(fs::exists(dir / "resources/escaped.js"));
    EXPECT_FALSE(fs::exists(dir / "resources/extension.new"));
    EXPECT_FALSE(fs::exists(dir / "resources/extension.old"));
    EXPECT_FALSE(fs::exists(dir / "update/extension.zip.part"));
    // A refused zip must not be kept, or a later restore could find it.
    EXPECT_FALSE(fs::exists(dir / "update/extension.zip"));
  }
}

// The swap meets what even root cannot rename: a mount point. One on the
// work folder makes the new folder's move into place fail after the old
// folder was moved aside, which must come back; one on the extension folder
// makes moving it aside fail. Either way the pass fails, the folder is as it
// was, nothing is kept for a restore, and once the mount is gone the next
// pass installs the update.
TEST_F(ExtensionUpdate, AFailedSwapLeavesTheFolderAsItWas) {
  served = make_zip(dir / "new.zip", extension_files("1.3.0"));
  publish("1.3.0", served);
  const fs::path fresh = dir / "resources/extension.new";
  // The first round blocks moving the new folder into place, the second blocks moving the old one
  // aside. The second round relies on the first having left the extension at 1.2.
  for (const fs::path& mount_point : {fresh, ext_dir}) {
    SCOPED_TRACE(mount_point.filename().string());
    {
      fs::create_directories(mount_point);
      std::vector<std::pair<std::string, std::string>> kept;
      // Read before mounting, because the mount hides the files beneath it. The listing is not
      // recursive, which is enough for the flat folder the fixture creates.
      for (const auto& e : fs::directory_iterator(ext_dir)) kept.emplace_back(e.path().filename(), read(e.path()));
      // Lives until the end of the inner block, so the mount is gone before the next round and
      // before the final pass.
      test::SmallTmpfs busy(mount_point, 1 << 20);
      // Mounting needs rights that not every machine gives; without them the whole test is
      // skipped.
      if (!busy.mounted()) GTEST_SKIP() << busy.reason();
      // Mounted over the extension folder, the mount shows the same files.
      if (mount_point == ext_dir)
        for (const auto& [name, bytes] : kept) std::ofstream(ext_dir / name) << bytes;
      std::size_t log_before = log().size();
      EXPECT_EQ(pass(), "failed");
      EXPECT_NE(log().find("extension update: failed: ", log_before), std::string::npos) << log();
      EXPECT_EQ(read(ext_dir / "manifest.json"), R"({"version": "1.2"})");
      EXPECT_EQ(read(ext_dir / "old-only.js"), "old");
      EXPECT_FALSE(fs::exists(ext_dir / "js"));
      EXPECT_FALSE(fs::exists(dir / "resources/extension.old"));
      // Checks the content and not the folder, because a mount point cannot be removed while it is
      // mounted and so `fresh` itself may remain.
      EXPECT_FALSE(fs::exists(fresh / "manifest.json"));
      EXPECT_FALSE(fs::exists(dir / "update/extension.zip"));
      EXPECT_FALSE(fs::exists(dir / "update/extension-offer.json"));
      EXPECT_FALSE(fs::exists(dir / "update/extension.zip.part"));
    }
  }
  // Nothing was published anew: the same manifest and zip that failed twice now install, so the
  // failed passes left nothing behind that blocks a retry.
  EXPECT_EQ(pass(), "updated");
  EXPECT_EQ(read(ext_dir / "js/background.js"), "// 1.3.0");
  EXPECT_FALSE(fs::exists(fresh));
}

// Without a kept offer there is nothing to put back: the folder stays as it is.
TEST_F(ExtensionUpdate, ARestoreWithoutAKeptOfferChangesNothing) {
  EXPECT_FALSE(restore_extension_update(dir / "update", ext_dir));
  EXPECT_NE(log().find("extension update: restore skipped: "), std::string::npos) << log();
  EXPECT_EQ(read(ext_dir / "manifest.json"), R"({"version": "1.2"})");
  EXPECT_TRUE(fs::exists(ext_dir / "old-only.js"));
}

// A kept offer that cannot serve (its zip gone, its digest another, missing
// or no text, a version not newer than the folder's) restores nothing and
// says nothing: only an offer that cannot be read is a skipped restore.
TEST_F(ExtensionUpdate, AKeptOfferThatCannotServeRestoresNothingWithoutALogLine) {
  const std::string zip = make_zip(dir / "kept.zip", extension_files("1.3.0"));
  // The true digest of the zip, used in the last two cases so that they fail for the reason they
  // name and not for a mismatch.
  const std::string digest = sha256_hex(zip);
  struct Case {
    const char* what;
    Json offer;
    bool zip_kept;
  };
  const Case cases[] = {
      {"the digest is a number", {{"version", "1.3.0"}, {"sha256", 123}}, true},
      {"the digest is missing", {{"version", "1.3.0"}}, true},
      {"the digest is another", {{"version", "1.3.0"}, {"sha256", std::string(64, 'b')}}, true},
      {"the zip is gone", {{"version", "1.3.0"}, {"sha256", digest}}, false},
      {"the version is not newer", {{"version", "1.2"}, {"sha256", digest}}, true},
  };
  fs::create_directories(dir / "update");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir / "update/extension-offer.json") << c.offer.dump();
    // Removes the zip of the case before, so that "the zip is gone" really finds none.
    fs::remove(dir / "update/extension.zip");
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // restore reads them.
    if (c.zip_kept) std::ofstream(dir / "update/extension.zip", std::ios::binary) << zip;
    EXPECT_FALSE(restore_extension_update(dir / "update", ext_dir));
    // Searches the whole log, with no starting offset, since the line must not appear in any of
    // the cases.
    EXPECT_EQ(log().find("restore skipped"), std::string::npos) << log();
    EXPECT_EQ(read(ext_dir / "manifest.json"), R"({"version": "1.2"})");
  }
}

TEST_F(ExtensionUpdate, OfferRules) {
  const std::string sha(64, 'a');
  // Starts from an offer that is acceptable against version 1.2 and lays `entry` over it, so each
  // check below differs from a good offer just in the fields it names.
  auto offer = [&](Json entry, std::optional<std::string> current = "1.2") {
    Json full{{"version", "1.3"}, {"url", origin + "e.zip"}, {"sha256", sha}, {"size", 10}};
    for (auto& [k, v] : entry.items()) full[k] = v;
    return extension_update_offer(Json{{"extension", full}}, current, origin);
  };
  // The control: the unchanged offer passes, so the refusals below come from the changed field.
  EXPECT_TRUE(offer(Json::object()).has_value());
  EXPECT_FALSE(extension_update_offer(Json{{"x", 1}}, "1.2", origin).has_value());
  EXPECT_FALSE(offer({{"version", "1.2"}}).has_value());
  // Versions of different length are not equal: 1.2.0 counts as newer than 1.2, and the next line
  // shows that the reverse does not hold.
  EXPECT_TRUE(offer({{"version", "1.2.0"}}).has_value());
  EXPECT_FALSE(offer({{"version", "1.2"}}, "1.2.0").has_value());
  // With no installed version known, even 0.1 is accepted.
  EXPECT_TRUE(offer({{"version", "0.1"}}, std::nullopt).has_value());
  // A leading "v" does not stop the comparison with 1.2, and it is kept in the returned offer.
  EXPECT_EQ((*offer({{"version", "v2.0"}}))["version"], "v2.0");
  EXPECT_FALSE(offer({{"size", 0}}).has_value());
  EXPECT_FALSE(offer({{"size", 50000001}}).has_value());
  // The size limit is inclusive: 50000000 passes and one byte more is refused.
  EXPECT_TRUE(offer({{"size", 50000000}}).has_value());
  // A size may come as text if it is a whole number, and comes back as a number. "12.5" as text is
  // refused, while the number 12.9 is cut to 12.
  EXPECT_EQ((*offer({{"size", "123"}}))["size"], 123);
  EXPECT_FALSE(offer({{"size", "12.5"}}).has_value());
  EXPECT_EQ((*offer({{"size", 12.9}}))["size"], 12);
  // The digest comes back in lower case, so a manifest may spell it either way. It must have all
  // 64 characters; 63 are refused.
  EXPECT_EQ((*offer({{"sha256", std::string(64, 'A')}}))["sha256"], sha);
  EXPECT_FALSE(offer({{"sha256", std::string(63, 'a')}}).has_value());
  EXPECT_FALSE(offer({{"url", "http://elsewhere.test/e.zip"}}).has_value());
}

// A swap that failed and whose rename back failed too leaves the only copy
// in "<folder>.old": the next install puts it back before it removes
// anything, and a refused zip then leaves that copy in place.
TEST(ExtensionZip, AnInstallAfterALostSwapPutsTheOldCopyBackFirst) {
  test::TempDir place;
  fs::path ext = place / "extension";
  fs::path old = ext.string() + ".old";
  fs::create_directories(old);
  // The state after a lost swap: there is no "extension" folder, and version 1.2 exists only under
  // ".old".
  std::ofstream(old / "manifest.json") << R"({"version": "1.2"})";
  make_zip(place / "other.zip", extension_files("9.9.9"));
  // The zip holds 9.9.9 where 1.3.0 is asked for, so the install throws. The old copy must be back
  // under its own name by then.
  EXPECT_THROW(install_extension_zip(place / "other.zip", ext, "1.3.0"), ExtensionZipError);
  EXPECT_EQ(read(ext / "manifest.json"), R"({"version": "1.2"})");

  // With the copy back in place, a good zip replaces it as usual.
  fs::remove_all(ext);
  fs::create_directories(old);
  std::ofstream(old / "manifest.json") << R"({"version": "1.2"})";
  make_zip(place / "good.zip", extension_files("1.3.0"));
  install_extension_zip(place / "good.zip", ext, "1.3.0");
  // No space after the colon: this text comes from the zip's manifest, not from the hand-written
  // one above.
  EXPECT_EQ(read(ext / "manifest.json"), R"({"version":"1.3.0"})");
}

}  // namespace
}  // namespace vesk
