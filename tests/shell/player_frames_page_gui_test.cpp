// The player's frame tools on the real page with the real command object,
// libmpv and ffmpeg, driven with clicks as a user does: a frame captured and
// shown, a colour picked from each quadrant of the picture, the waveform of
// a sound whose second half is silent.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <cmath>
#include <cstdio>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/window_shell.h"
#include "tests/shell/page_input.h"
#include "tests/shell/player_tab_fixture.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/media.h"
#include "tests/support/player_media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::on_gui;
using test::wait_for_page;
using test::wait_until;

class PlayerFramesPageTest : public test::PlayerTabTest {
 protected:
  void SetUp() override { open_player_tab("!!document.getElementById('player-capture')"); }
  Json js(const std::string& script) { return page().evaluate_js(script); }

  void open_in_page(const fs::path& file) {
    test::replace_text(page(), "#player-path", file.string());
    test::click(page(), "#player-open");
    ASSERT_TRUE(wait_for_page(page(), "document.getElementById('player-close').disabled === false", 60s))
        << js("document.getElementById('player-note').textContent");
  }
  // The display as the user sees it (the picture is composed under the
  // page), scrolled to show `last_shown`, cut to the window and saved under
  // <build>/screenshots.
  void save_screen(const std::string& name, const std::string& last_shown) {
    js("document.querySelector('main').scrollTop = 0, document.querySelector(" + Json(last_shown).dump() +
       ").scrollIntoView({block: 'nearest'}), true");
    QImage shot;
    wait_until([&] {
      QImage next = screen();
      const bool same = next == shot;
      shot = next;
      return same;
    });
    fs::path folder = fs::path(VESK_TEST_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    QRect frame = on_gui([&] { return page().native()->frameGeometry(); });
    shot.copy(frame).save(QString::fromStdString((folder / name).string()));
  }
  // The hole's point that shows (fx, fy) of the 16:9 picture, as fractions of the hole.
  std::pair<double, double> hole_point(double fx, double fy) {
    Json box =
        js("(() => { const b = document.getElementById('player-hole').getBoundingClientRect(); "
           "return [b.width, b.height]; })()");
    const double w = box[0], h = box[1];
    const double fit = std::min(w / 320.0, h / 180.0), vw = 320 * fit, vh = 180 * fit;
    return {((w - vw) / 2 + vw * fx) / w, ((h - vh) / 2 + vh * fy) / h};
  }
};

TEST_F(PlayerFramesPageTest, TheShownFrameIsCapturedAndEachQuadrantPickedInItsColour) {
  open_in_page(test::quadrant_clip());
  // The opening plays: the user pauses it on the frame to take.
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('player-play').textContent === 'Pause'"));
  test::click(page(), "#player-play");
  ASSERT_TRUE(wait_until([&] { return backend.native_player.state()["state"]["paused"] == true; }));
  dispatch_command(backend, "player_command", Json::array({{{"action", "seek"}, {"value", 1.5}}}));
  ASSERT_TRUE(wait_until([&] {
    Json s = backend.native_player.state()["state"];
    return s["seeking"] == false && std::abs(s["position"].get<double>() - 1.5) < 0.05;
  }));

  test::click(page(), "#player-capture");
  ASSERT_TRUE(wait_for_page(page(),
                            "(() => { const i = document.getElementById('player-capture-img'); "
                            "return !document.getElementById('player-capture-result').hidden && "
                            "i.complete && i.naturalWidth > 0; })()"));
  const double position = backend.native_player.state()["state"]["position"];
  char shown[32];
  std::snprintf(shown, sizeof shown, "Frame at 0:%05.2f", position);
  EXPECT_EQ(js("document.getElementById('player-capture-time').textContent"), shown) << "the engine's position";
  // The thumbnail's own pixels, read back in the page.
  Json pixels = js(
      "(() => { const i = document.getElementById('player-capture-img'); const c = document.createElement('canvas'); "
      "c.width = i.naturalWidth; c.height = i.naturalHeight; const g = c.getContext('2d'); g.drawImage(i, 0, 0); "
      "const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3)); "
      "return [c.width, c.height, at(64, 36), at(192, 36), at(64, 108), at(192, 108)]; })()");
  ASSERT_TRUE(pixels.is_array()) << pixels;
  EXPECT_EQ(pixels[0], 256);
  EXPECT_EQ(pixels[1], 144);
  const QColor quadrants[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 255)};
  for (int q = 0; q < 4; ++q) {
    const Json& p = pixels[static_cast<size_t>(q) + 2];
    EXPECT_TRUE(test::colour_near(QColor(p[0].get<int>(), p[1].get<int>(), p[2].get<int>()), quadrants[q], 30))
        << q << ": " << p;
  }

  // Pick: arm the eyedropper, click the picture.
  const std::pair<double, double> points[] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
  const char* rgb_prefix[] = {"rgb(2", "rgb(0, 2", "rgb(0, 0, 2", "rgb(2"};
  for (int q = 0; q < 4; ++q) {
    test::click(page(), "#player-pick");
    ASSERT_TRUE(wait_for_page(page(), "document.documentElement.classList.contains('player-picking')"));
    js("document.getElementById('player-color').hidden = true, true");
    auto [hx, hy] = hole_point(points[q].first, points[q].second);
    test::click(page(), "#player-hole", hx, hy);
    ASSERT_TRUE(wait_for_page(page(), "!document.getElementById('player-color').hidden")) << q;
    const std::string hex = js("document.getElementById('player-color-hex').textContent");
    EXPECT_TRUE(test::colour_near(QColor(QString::fromStdString(hex)), quadrants[q], 12)) << q << ": " << hex;
    const std::string rgb = js("document.getElementById('player-color-rgb').textContent");
    EXPECT_TRUE(rgb.starts_with(rgb_prefix[q])) << rgb;
    EXPECT_EQ(js("getComputedStyle(document.getElementById('player-swatch')).backgroundColor"), rgb)
        << "the swatch shows the picked colour";
  }
  EXPECT_EQ(backend.native_player.state()["state"]["paused"], true) << "the pick leaves the player paused";
  save_screen("player_frames_capture_pick.png", "#player-capture-result");

  // The captured frame goes to the Images tab to be exported at full size.
  test::click(page(), "#player-capture-export");
  ASSERT_TRUE(wait_for_page(page(), "document.documentElement.dataset.tab === 'image'"));
  EXPECT_EQ(js("document.getElementById('image-video').value"), test::quadrant_clip().string());
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", position);
  EXPECT_EQ(js("document.getElementById('image-time').value"), time);
}

TEST_F(PlayerFramesPageTest, ASoundShowsItsWaveformWithTheSilentHalfFlat) {
  const fs::path sound = dir / "tone then silence.wav";
  test::ffmpeg_generate(sound, {"-f", "lavfi", "-i", "aevalsrc=if(lt(t\\,1)\\,0.8*sin(2*PI*440*t)\\,0):s=44100:d=2"});
  open_in_page(sound);
  ASSERT_TRUE(wait_for_page(page(), "!document.getElementById('player-wave').hidden", 30s));
  EXPECT_EQ(js("document.getElementById('player-waveform').dataset.peaks"), "1000");
  EXPECT_TRUE(js("document.getElementById('player-capture').disabled").get<bool>()) << "no picture to capture";
  // Drawn bars: tall over the tone, none beyond the centre line's pixel over the silence.
  Json drawn =
      js("(() => { const c = document.getElementById('player-waveform'); const g = c.getContext('2d'); "
         "const inked = (x0, x1) => { const d = g.getImageData(x0, 10, x1 - x0, 20).data; let n = 0; "
         "for (let i = 3; i < d.length; i += 4) if (d[i] > 0) ++n; return n / (d.length / 4); }; "
         "return [inked(20, 480), inked(520, 980)]; })()");
  EXPECT_GT(drawn[0].get<double>(), 0.8) << drawn;
  EXPECT_EQ(drawn[1].get<double>(), 0.0) << drawn;
  EXPECT_EQ(js("document.getElementById('player-wave-facts').textContent"), "706 kb/s");
  save_screen("player_frames_waveform.png", "#player-hole");

  // A click on the waveform plays from there.
  test::click(page(), "#player-waveform", 0.75, 0.5);
  EXPECT_TRUE(wait_until([&] {
    Json s = backend.native_player.state()["state"];
    return std::abs(s["position"].get<double>() - 1.5) < 0.1;
  })) << backend.native_player.state().dump();
}

}  // namespace
}  // namespace vesk
