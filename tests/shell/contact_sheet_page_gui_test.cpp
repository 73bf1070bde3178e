// The contact sheet of the Media Info tab, driven as a user does: analyse a
// generated film, choose the grid, make the preview, save it; long names and
// many tracks stay inside the sheet; a cancel leaves nothing running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <cmath>
#include <fstream>

#include "app/core/base64.h"
#include "app/info/details/media_details.h"
#include "app/previews/contact_sheet_rows.h"
#include "app/shell/backend.h"
#include "platform/process.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for_page;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// A 10-minute 960x540 film at 2 frames per second with its time burnt in, two
// audio tracks and a subtitle track (the sheet depends on the shape alone, and
// a quarter of the pixels keeps its making short on a loaded machine).
void make_film(const fs::path& out, const test::TempDir& dir, int audio_tracks, double seconds) {
  test::write_file(dir / "subs.srt", "1\n00:00:01,000 --> 00:00:05,000\nHello\n");
  std::string d = std::to_string(seconds);
  std::vector<std::string> args{
      "-f", "lavfi", "-i",
      "testsrc2=size=960x540:rate=2:duration=" + d + ",drawtext=fontfile=" + kFont +
          ":text='%{pts\\:hms}':fontsize=80:fontcolor=white:box=1:boxcolor=black:x=(w-tw)/2:y=(h-th)/2"};
  for (int a = 0; a < audio_tracks; ++a) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=" + std::to_string(300 + 100 * a) + ":d=" + d});
  }
  args.insert(args.end(), {"-i", (dir / "subs.srt").string(), "-map", "0:v"});
  for (int a = 0; a < audio_tracks; ++a) args.insert(args.end(), {"-map", std::to_string(a + 1) + ":a"});
  args.insert(args.end(), {"-map", std::to_string(audio_tracks + 1) + ":s", "-c:v", "libx264", "-preset", "ultrafast",
                           "-g", "20", "-c:a", "aac", "-b:a", "32k", "-c:s", "srt"});
  const char* languages[] = {"eng", "fre", "ger", "spa", "ita", "jpn", "por", "dut"};
  for (int a = 0; a < audio_tracks; ++a) {
    args.insert(args.end(), {"-metadata:s:a:" + std::to_string(a), std::string("language=") + languages[a % 8]});
  }
  args.insert(args.end(), {"-metadata:s:s:0", "language=eng"});
  test::ffmpeg_generate(out, args);
}

// Mean absolute difference of two equally sized images over the middle band
// where the film's time is burnt in.
double difference(const QImage& a, const QImage& b) {
  double sum = 0;
  int n = 0;
  for (int y = a.height() * 2 / 5; y < a.height() * 3 / 5; ++y) {
    for (int x = a.width() / 5; x < a.width() * 4 / 5; ++x) {
      QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
      n += 3;
    }
  }
  return sum / n;
}

QImage reference_frame(const fs::path& film, double t, int w, int h, const fs::path& out) {
  process::RunResult r =
      process::run_capture({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(t), "-i", film.string(), "-frames:v",
                            "1", "-vf", "scale=" + std::to_string(w) + ":" + std::to_string(h), out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return QImage(QString::fromStdString(out.string())).convertToFormat(QImage::Format_RGB32);
}

// The stand-in ffmpeg runs ("sleep") among this program's descendants; the
// web engine's own helper processes are not counted.
int sleeping_runs() {
  int count = 0;
  for (const auto& p : process::list_descendants(::getpid())) {
    std::ifstream in("/proc/" + std::to_string(p.pid) + "/comm");
    std::string comm;
    if (std::getline(in, comm) && comm == "sleep") ++count;
  }
  return count;
}

int preview_folders_left() {
  int count = 0;
  std::string prefix = "vesk_cspreview_" + std::to_string(::getpid()) + "-";
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

class ContactSheetPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::stand_in_page_folder() / "index.html")) << "build the vesk_runtime_files target";
    test::use_page_test_folders(dir / "data");
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
    window = test::open_stand_in_page(backend, *server, "dark", "&tab=mediainfo");
    ASSERT_TRUE(wait_for_page(**window,
                              "window.veskApi && veskApi.ready === true && "
                              "document.getElementById('status').textContent === 'Ready'"));
    backend.file_dialogs = &dialogs;
  }
  webview::WebWindow& w() { return **window; }
  Json attr(const std::string& name) {
    return Json::parse(
        w().evaluate_js("document.getElementById('cs-canvas').getAttribute('" + name + "')").get<std::string>());
  }
  // The analysis ends with the file's thumbnail, an ffmpeg run of its own
  // asked for as the button is enabled: a test that then puts a stand-in
  // ffmpeg in place must not have it run that one.
  void analyse(const fs::path& file) {
    dialogs.answer = file.string();  // what the user picks after Browse…
    test::click(w(), "#media-browse");
    ASSERT_TRUE(wait_for_page(w(),
                              "!document.getElementById('media-contact-sheet').disabled && "
                              "!!document.getElementById('media-thumb').dataset.state",
                              60s));
  }
  // Picks a number in a grid list by typing it on the focused list, as a
  // keyboard user does.
  void choose(const std::string& select, Qt::Key key, const std::string& value) {
    w().evaluate_js("document.getElementById('" + select + "').focus(), true");
    ASSERT_TRUE(wait_for_page(w(), "document.activeElement.id === '" + select + "'"));
    test::press_key(w(), key);
    ASSERT_TRUE(wait_for_page(w(), "document.getElementById('" + select + "').value === '" + value + "'", 5s))
        << w().evaluate_js("document.activeElement.id + ' ' + document.hasFocus() + ' ' + document.getElementById('" +
                           select + "').value")
               .dump();
  }
  bool wait_state(const std::string& state) {
    return wait_for_page(w(), "document.getElementById('cs-panel').dataset.state === '" + state + "'", 120s);
  }

  test::TempDir dir;
  test::FakeFileDialogs dialogs;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

TEST_F(ContactSheetPageTest, AFourByFiveSheetOfATenMinuteFilm) {
  fs::path film = dir / "film.mkv";
  make_film(film, dir, 2, 600);
  analyse(film);
  // The first preview has the grid that suits the film's shape.
  test::click(w(), "#media-contact-sheet");
  ASSERT_TRUE(wait_state("shown")) << w().evaluate_js("document.getElementById('cs-state').textContent").dump();
  EXPECT_EQ(attr("data-grid")["cols"], 5);
  choose("cs-cols", Qt::Key_4, "4");
  choose("cs-rows", Qt::Key_5, "5");
  test::click(w(), "#cs-make");
  ASSERT_TRUE(wait_for_page(w(),
                            "JSON.parse(document.getElementById('cs-canvas').dataset.grid || '{}').cols === 4 && "
                            "document.getElementById('cs-panel').dataset.state === 'shown'",
                            120s));

  Json grid = attr("data-grid");
  EXPECT_EQ(grid, (Json{{"cols", 4}, {"rows", 5}, {"thumbWidth", 480}, {"thumbHeight", 270}, {"top", 216}}));
  Json times = attr("data-times");
  ASSERT_EQ(times.size(), 20u);
  EXPECT_EQ(times[0], "00:15");
  EXPECT_EQ(times[19], "09:45");

  // The header rows are those of the media information record.
  Json details = get_media_details(Json(film.string()));
  Json rows = attr("data-rows");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], Json::array({"GENERAL", sheet_general_line(details["general"])}));
  EXPECT_EQ(rows[1], Json::array({"VIDEO", sheet_video_line(details["video"][0])}));
  EXPECT_EQ(rows[2][1].get<std::string>().rfind(sheet_audio_line(details["audio"][0]) + " \u00b7 2 tracks: ", 0), 0u)
      << rows[2].dump();
  EXPECT_EQ(rows[3], Json::array({"SUBTITLES", *sheet_subtitles_line(details["subtitles"])}));

  // Each tile is the frame at the middle of its slice: closer to the film at
  // that time than to the film a second before or after.
  std::string url = w().evaluate_js("document.getElementById('cs-canvas').toDataURL('image/png')").get<std::string>();
  std::optional<std::string> png = decode_base64_strict(url.substr(url.find(',') + 1));
  ASSERT_TRUE(png);
  QImage sheet = QImage::fromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()))
                     .convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(sheet.width(), 1920);
  ASSERT_EQ(sheet.height(), 216 + 5 * 270);
  for (int i = 0; i < 20; ++i) {
    double t = 600.0 / 20 * (i + 0.5);
    QImage tile = sheet.copy((i % 4) * 480, 216 + (i / 4) * 270, 480, 270);
    double here = difference(tile, reference_frame(film, t, 480, 270, dir / "ref.png"));
    double before = difference(tile, reference_frame(film, t - 1, 480, 270, dir / "ref.png"));
    double after = difference(tile, reference_frame(film, t + 1, 480, 270, dir / "ref.png"));
    EXPECT_LT(here, 6.0) << "tile " << i;
    EXPECT_LT(here * 1.3, std::min(before, after)) << "tile " << i << " " << here << " " << before << " " << after;
  }
  EXPECT_FALSE(test::save_screenshot(w(), "contact_sheet_preview.png").isNull());
  sheet.save(
      QString::fromStdString((fs::path(VESK_TEST_BUILD_DIR) / "screenshots" / "contact_sheet_image.png").string()));

  // Save writes the sheet as drawn, at the chosen width.
  dialogs.answer = (dir / "out" / "film_sheet.png").string();
  test::click(w(), "#cs-save");
  ASSERT_TRUE(
      wait_for_page(w(), "document.getElementById('cs-panel').dataset.saved === " + Json(*dialogs.answer).dump(), 60s))
      << w().evaluate_js("document.getElementById('cs-state').textContent").dump();
  EXPECT_EQ(dialogs.proposed_name, "film_contact_sheet.png");
  QImage saved(QString::fromStdString(*dialogs.answer));
  EXPECT_EQ(saved.width(), 1920);
  EXPECT_EQ(saved.height(), 1566);

  // The sheet drawn whole by ffmpeg, in the standard layout.
  dialogs.answer = (dir / "out" / "film_drawn.jpg").string();
  test::click(w(), "#cs-draw");
  ASSERT_TRUE(
      wait_for_page(w(), "document.getElementById('cs-panel').dataset.saved === " + Json(*dialogs.answer).dump(), 120s))
      << w().evaluate_js("document.getElementById('cs-state').textContent").dump();
  QImage drawn(QString::fromStdString(*dialogs.answer));
  EXPECT_EQ(drawn.width(), 1920);
  EXPECT_EQ(drawn.height(), 1080);
}

TEST_F(ContactSheetPageTest, LongNamesAndManyTracksStayInsideTheSheet) {
  fs::path film = dir / (std::string(150, 'n') + " \u4e2d\u6587\u6807\u9898 " + std::string(60, 'x') + ".mkv");
  make_film(film, dir, 8, 20);
  analyse(film);
  test::click(w(), "#media-contact-sheet");
  ASSERT_TRUE(wait_state("shown")) << w().evaluate_js("document.getElementById('cs-state').textContent").dump();
  Json lines = attr("data-lines");
  ASSERT_EQ(lines.size(), 6u);
  for (const Json& line : lines) {
    EXPECT_LE(line["width"].get<double>(), line["room"].get<double>()) << line.dump();
    EXPECT_LE(line["x"].get<double>() + line["width"].get<double>(), 1920 - 32) << line.dump();
  }
  EXPECT_TRUE(lines[0]["text"].get<std::string>().ends_with("\u2026"));
  EXPECT_NE(attr("data-rows")[2][1].get<std::string>().find("8 tracks"), std::string::npos);
  EXPECT_FALSE(test::save_screenshot(w(), "contact_sheet_long_names.png").isNull());
}

TEST_F(ContactSheetPageTest, CancelLeavesNoProcessAndNoTemporaryFile) {
  fs::path film = dir / "film.mkv";
  make_film(film, dir, 1, 20);
  analyse(film);
  // An ffmpeg that never ends keeps the thumbnails running until the cancel.
  fs::path slow = test::gui_test_root() / "bin" / "ffmpeg";
  test::write_file(slow, "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(slow, fs::perms::owner_all);
  test::click(w(), "#media-contact-sheet");
  ASSERT_TRUE(test::wait_until([] { return sleeping_runs() > 0; }, 30s));
  ASSERT_TRUE(wait_for_page(w(), "!document.getElementById('cs-cancel').hidden"));
  test::click(w(), "#cs-cancel");
  ASSERT_TRUE(wait_state("cancelled"));
  fs::remove(slow);
  EXPECT_EQ(w().evaluate_js("document.getElementById('cs-state').textContent"), "Cancelled.");
  EXPECT_EQ(sleeping_runs(), 0);
  EXPECT_EQ(preview_folders_left(), 0);
  EXPECT_FALSE(test::save_screenshot(w(), "contact_sheet_cancelled.png").isNull());
}

}  // namespace
}  // namespace vesk
