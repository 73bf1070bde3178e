/*
 * Exercises the single-instance lock, the record of who holds it and the hand-off to a running
 * instance. The record and file checks use plain values and temporary files, while the
 * SingleInstance tests fork real processes, since a taken lock and an ending by signal need a
 * second one. Those children wait in pause() until a signal ends them, and the parent reaps them
 * with waitpid. The waiting test runs on a made-up clock, so its seconds cost no time.
 */
#include "app/shell/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/ipc.h"
#include "tests/support/recording_page.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(SingleInstanceRecord, WrittenOnOneAsciiLineAndReadBackWhenValid) {
  EXPECT_EQ(single_instance_owner_text(1234, "1.2.3", "/apps/Vésk.AppImage"),
            "{\"pid\": 1234, \"version\": \"1.2.3\", \"appimage\": \"/apps/V\\u00e9sk.AppImage\"}");
  EXPECT_EQ(single_instance_owner_text(7, Json(), ""), "{\"pid\": 7, \"version\": null, \"appimage\": \"\"}");
  // Only a positive whole pid makes a record valid, as a number or as text: "12" passes, while
  // 1.5, -3 and " 000 ", which reads as 0, do not. Other fields may be absent or unknown.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"{\"pid\": 5, \"version\": null, \"appimage\": \"\"}", true},
      {"{\"pid\": \"12\", \"extra\": 1}", true},
      {"", false},
      {"not json", false},
      {"[1, 2]", false},
      {"{\"version\": \"1.0.0\"}", false},
      {"{\"pid\": 0}", false},
      {"{\"pid\": -3}", false},
      {"{\"pid\": \"abc\"}", false},
      {"{\"pid\": \"0\"}", false},
      {"{\"pid\": \" 000 \"}", false},
      {"{\"pid\": \"-3\"}", false},
      {"{\"pid\": 1.5}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_single_instance_owner(c.text).has_value(), c.valid) << c.text;
}

// Without a path on both sides there is nothing to compare, and the answer is no. Paths are
// compared by the file they lead to, not by spelling, so a link or a "/./" does not make another
// AppImage.
TEST(SingleInstanceRecord, OtherAppImageOnlyWhenBothAreDifferentFiles) {
  TempDir dir;
  test::write_file(dir / "a.AppImage", "a");
  fs::create_symlink(dir / "a.AppImage", dir / "link.AppImage");
  auto owner = [](std::string appimage) { return std::optional<Json>(Json{{"pid", 1}, {"appimage", appimage}}); };
  std::string a = (dir / "a.AppImage").string();
  EXPECT_FALSE(is_other_appimage(owner(a), ""));
  EXPECT_FALSE(is_other_appimage(owner(""), a));
  EXPECT_FALSE(is_other_appimage(std::nullopt, a));
  EXPECT_FALSE(is_other_appimage(Json{{"pid", 1}, {"appimage", nullptr}}, a));
  EXPECT_FALSE(is_other_appimage(owner(a), (dir / "link.AppImage").string())) << "a link to the same file";
  EXPECT_FALSE(is_other_appimage(owner(a), (dir / "." / "a.AppImage").string()));
  // new.AppImage does not exist on disk, and still counts as a different one.
  EXPECT_TRUE(is_other_appimage(owner(a), (dir / "new.AppImage").string()));
}

// The private runtime folder keeps the lock of these tests apart from that of a Vesk running on
// the same machine. `runtime` must stay above `xdg`, whose initialiser reads its path.
class SingleInstance : public test::UserDataTest {
 protected:
  TempDir runtime;
  ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().string()};
  ScopedEnv appimage{"APPIMAGE", "/apps/Vesk.AppImage"};
};

TEST_F(SingleInstance, FirstStartHoldsTheLockAndASecondOneSeesItsRecord) {
  // A second start is another process: it finds the lock taken and reads the
  // first one's record.
  int pipe_fds[2];
  // The pipe tells the parent when the child has tried for the lock; without it both could race
  // for it and either might come first.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t first = ::fork();
  if (first == 0) {
    bool is_first = single_instance_is_first();
    char c = is_first ? '1' : '0';
    (void)!::write(pipe_fds[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(pipe_fds[0], &answer, 1), 1);
  EXPECT_EQ(answer, '1');
  // This failed try must leave the first one's record untouched, as it is read next.
  EXPECT_FALSE(single_instance_is_first());
  std::optional<Json> info = running_instance_info();
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["pid"], first);
  EXPECT_EQ((*info)["appimage"], "/apps/Vesk.AppImage");

  // Closing the holder (it has the lock file open) lets this process take it.
  EXPECT_TRUE(close_running_vesk(*info, 5.0));
  // Until this waitpid the child is a zombie whose pid still exists, but its files were closed
  // when it died, and that is what freed the lock.
  int status = 0;
  ::waitpid(first, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(fs::exists(dir / "telemetry" / "stopped"));
  // Taking over the lock also rewrites the record, which now names this process.
  EXPECT_EQ((*running_instance_info())["pid"], ::getpid());
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST_F(SingleInstance, ARecordWhosePidNoLongerHoldsTheLockIsNeverSignalled) {
  // Forked before the lock is opened below; a later fork would inherit the open lock file and look
  // like its holder.
  pid_t bystander = ::fork();
  if (bystander == 0) {
    ::pause();
    ::_exit(0);
  }
  // Held through another opening; the record names an unrelated process.
  auto [fd, taken] = ipc::create_mutex(kSingleInstanceMutexName);
  ASSERT_TRUE(fd);
  // The lock stays taken by this process, so the call runs out its 0.3 s and reports failure.
  EXPECT_FALSE(close_running_vesk(Json{{"pid", bystander}}, 0.3));
  // With WNOHANG, waitpid returns 0 while the child is still running, and its pid once it has
  // ended.
  EXPECT_EQ(::waitpid(bystander, nullptr, WNOHANG), 0) << "still alive";
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
  ::close(*fd);
}

// The running instance is recognised by the lock file it holds open, however
// the runtime folder is spelled: through a link to it, or relative.
TEST_F(SingleInstance, TheHolderIsFoundWhateverTheSpellingOfTheRuntimeFolder) {
  fs::create_directory_symlink(runtime.path(), dir / "run-link");
  std::string relative = fs::relative(runtime.path(), fs::current_path()).string();
  for (const std::string& spelled : {(dir / "run-link").string(), relative}) {
    SCOPED_TRACE(spelled);
    // Overrides the fixture's folder for one pass, and must come before the lock's path is worked
    // out from it.
    ScopedEnv spelled_runtime{"XDG_RUNTIME_DIR", spelled};
    std::string lock = ipc::mutex_file_posix(kSingleInstanceMutexName);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
      // The holder only opens the file and takes no lock: having it open is what marks it as the
      // running instance. It opens it after the fork, so the parent has no descriptor of its own.
      int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      char c = fd >= 0 ? '1' : '0';
      (void)!::write(ready[1], &c, 1);
      ::pause();
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    // The result is not checked, since no lock is held here; what counts is whether the holder
    // gets the signal.
    close_running_vesk(Json{{"pid", holder}}, 0.3);
    int status = 0;
    bool ended = false;
    // Polls for about 5 s instead of blocking, so that a holder that was not recognised fails the
    // test and does not hang it.
    for (int i = 0; i < 500 && !ended; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
      ended = ::waitpid(holder, &status, WNOHANG) == holder;
    EXPECT_TRUE(ended && WIFSIGNALED(status)) << "the holder was not recognised";
    // A holder already reaped above must not be signalled again, as its pid may belong to another
    // process by now.
    if (!ended) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

TEST(HandOff, WaitingTriesUntilTheRunningInstanceAnswersOrTimeRunsOut) {
  double now = 0;
  int tries = 0;
  // Time moves only when `sleep` is called.
  auto clock = [&] { return now; };
  auto sleep = [&](double s) { now += s; };
  EXPECT_TRUE(wait_and_focus_existing_main_window(
      15.0, 0.25, [&] { return ++tries == 5; }, sleep, clock));
  EXPECT_EQ(tries, 5);
  tries = 0;
  EXPECT_FALSE(wait_and_focus_existing_main_window(
      1.0, 0.25,
      [&] {
        ++tries;
        return false;
      },
      sleep, clock));
  // The try that falls exactly on the deadline still counts. 0.25 is exact in binary, so four
  // sleeps add up to 1.0 without rounding.
  EXPECT_EQ(tries, 5) << "a try at 0, 0.25, 0.5, 0.75 and 1.0 s";
  tries = 0;
  EXPECT_FALSE(wait_and_focus_existing_main_window(
      0, 0.25,
      [&] {
        ++tries;
        return false;
      },
      sleep, clock));
  // Even with no time to wait, one try is made.
  EXPECT_EQ(tries, 1);
}

TEST(HandOff, OnlyMediaInfoFilesAreOpened) {
  TempDir dir;
  // The odd names test the extension: its case does not matter, ".mkv" is a bare name without one,
  // and "x..webm" ends in a plain .webm.
  for (auto name : {"a.MP4", "b.flac", "c.srt", "notes.txt", ".mkv", "x..webm"}) test::write_file(dir / name, "x");
  // A folder is refused even though its name ends like a video.
  fs::create_directories(dir / "folder.mp4");
  struct Case {
    std::string path;
    bool opened;
    // clang-format off
  } cases[] = {
      {(dir / "a.MP4").string(), true},     {(dir / "b.flac").string(), true},
      {(dir / "c.srt").string(), true},     {(dir / "notes.txt").string(), false},
      {(dir / ".mkv").string(), false},     {(dir / "x..webm").string(), true},
      {(dir / "folder.mp4").string(), false}, {(dir / "missing.mp4").string(), false},
      {"", false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(is_media_info_file(c.path), c.opened) << c.path;
}

TEST(HandOff, MessagesShowTheWindowOrOpenTheFile) {
  TempDir dir;
  test::write_file(dir / "clip é.mkv", "x");
  std::string clip = (dir / "clip é.mkv").string();
  test::RecordingPage page;
  int shown = 0;
  auto show = [&] { ++shown; };
  handle_handoff_message(kHandoffShowMarker, page, show);
  handle_handoff_message(" " + kHandoffShowMarker + "\n", page, show);
  handle_handoff_message(kHandoffShowMarker + "x", page, show);
  handle_handoff_message(clip, page, show);
  handle_handoff_message((dir / "missing.mkv").string(), page, show);
  handle_handoff_message("\xff\xfe", page, show);
  // The marker counts alone or with white space around it, hence 2. With an "x" added it is
  // neither marker nor file, and like the missing file and the bytes that are not UTF-8 it does
  // nothing.
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(page.scripts(), (std::vector<std::string>{"window.openMediaFile && window.openMediaFile(\"" +
                                                      (dir / "clip \\u00e9.mkv").string() + "\")"}));
}

}  // namespace
}  // namespace vesk
