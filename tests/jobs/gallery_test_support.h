#pragma once
// Stand-ins for the gallery tests: a "gallery-dl" program of our own (a
// shell script that records each command line and then behaves as told, or
// hands over to the real gallery-dl), and a loopback site serving small
// images and a clip made at test time.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

// Writes `program`: a shell script that appends its command line to `log`
// (arguments ended by \x1f, one run a line) and then runs `body`, with the
// arguments still in "$@".
inline void write_recording_program(const std::filesystem::path& program, const std::filesystem::path& log,
                                    const std::string& body) {
  std::filesystem::create_directories(program.parent_path());
  write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\037' \"$a\"; done >> '" + log.string() +
                          "'\necho >> '" + log.string() + "'\n" + body + "\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

// The command lines `log` holds, without the program.
inline std::vector<std::vector<std::string>> recorded_runs(const std::filesystem::path& log) {
  std::vector<std::vector<std::string>> out;
  std::error_code ec;
  if (!std::filesystem::exists(log, ec)) return out;
  std::string text = read_file(log);
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; start = nl + 1, nl = text.find('\n', start)) {
    std::vector<std::string> args;
    std::string line = text.substr(start, nl - start);
    for (size_t b = 0, e = line.find('\x1f'); e != std::string::npos; b = e + 1, e = line.find('\x1f', b))
      args.push_back(line.substr(b, e - b));
    out.push_back(args);
  }
  return out;
}

// "<dir>/gallery-dl", run through VESK_GALLERY_DL_BIN while the object lives.
// `body` is shell code run after the command line was recorded, with the
// arguments still in "$@".
class FakeGalleryDl {
 public:
  FakeGalleryDl(const std::filesystem::path& dir, const std::string& body)
      : path_(dir / "gallery-dl"), log_(dir / "gallery-dl.runs"), env_("VESK_GALLERY_DL_BIN", path_.string()) {
    write_recording_program(path_, log_, body);
  }
  // Hands every run over to the real program.
  static std::string real() { return "exec /usr/bin/gallery-dl \"$@\""; }

  const std::filesystem::path& path() const { return path_; }
  // The command line of each run so far, without the program.
  std::vector<std::vector<std::string>> runs() const { return recorded_runs(log_); }

 private:
  std::filesystem::path path_;
  std::filesystem::path log_;
  ScopedEnv env_;
};

// A site on 127.0.0.1 serving "<name>" files of `folder` at "/<name>": a.jpg
// (64x48), b.png and clip.mp4 (one second, H.264 and AAC), also under "x.com/"
// so that a link to them counts as one of a gallery site.
class GallerySite {
 public:
  explicit GallerySite(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_ / "x.com");
    ffmpeg_generate(folder_ / "a.jpg", {"-f", "lavfi", "-i", "testsrc=s=64x48:d=1", "-frames:v", "1"});
    ffmpeg_generate(folder_ / "b.png", {"-f", "lavfi", "-i", "testsrc=s=32x24:d=1", "-frames:v", "1"});
    make_test_clip(folder_ / "clip.mp4", 1.0, 64, 48);
    for (const char* name : {"a.jpg", "b.png", "clip.mp4"})
      std::filesystem::copy_file(folder_ / name, folder_ / "x.com" / name);
    server_.serve_folder("/", folder_);
    server_.start();
  }
  std::string url(const std::string& path) const { return server_.url(path); }

 private:
  std::filesystem::path folder_;
  LoopbackServer server_;
};

}  // namespace vesk::test
