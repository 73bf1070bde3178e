/*
 * Draws a complete contact sheet into an image file through a chain of ffmpeg runs.
 * generate_contact_sheet checks the request, tools, logo, fonts and output path, gets the video's
 * facts from contact_sheet_source and hands them to draw_sheet. That makes one time-stamped JPEG
 * per grid cell, tiles them into one picture and adds the header band with the graph from
 * sheet_header_graph. Work files stay in a temporary folder, and deliver touches the output path
 * only once the sheet is finished. Foreseen problems return a failure answer; timeouts and other
 * errors are thrown and caught in generate_contact_sheet.
 */
#include "app/previews/contact_sheet_drawn.h"

#include <cmath>
#include <initializer_list>
#include <iostream>
#include <string_view>

#include "app/core/file_bytes.h"
#include "app/core/folders.h"
#include "app/core/json_store.h"
#include "app/core/json_values.h"
#include "app/core/number_text.h"
#include "app/core/private_temp.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/previews/contact_sheet_rows.h"
#include "app/previews/contact_sheet_save.h"
#include "app/previews/contact_sheet_text_fit.h"
#include "app/previews/contact_sheet_values.h"
#include "app/previews/sheet_face_fallback.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Horizontal positions in the band, in pixels: the logo takes x 32 to 181, the divider stands at
// 197 and the title starts at 220. In the fact rows the tag takes 32 to 144 and the value starts
// at 164. kLogoW only places the divider; the logo itself is scaled by height, so a logo of
// another shape needs a new kLogoW to keep the 16-pixel gap.
constexpr int kPadX = 32;
constexpr int kLogoH = 44;
constexpr int kLogoW = 149;
constexpr int kDividerX = kPadX + kLogoW + 16;
constexpr int kTextX = kDividerX + 1 + 22;
constexpr int kTagX = 32;
constexpr int kTagW = 112;
constexpr int kTagH = 21;
constexpr int kValueX = kTagX + kTagW + 20;
constexpr const char* kAccent = "0xffc700";
constexpr const char* kTagInk = "0x1a1a18";

std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out += p;
  return out;
}

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

// A value that is not a string reads as "", so the caller can treat wrong types and empty texts
// with one test.
std::string text_param(const Json& params, const char* key) {
  const Json& v = json_member(params, key);
  return v.is_string() ? v.get<std::string>() : "";
}

// A timeout throws and so ends as the general error answer, while a bad exit code or an absent
// file returns false and lets the caller name the step that failed. The exit code alone is not
// enough, because the next step opens the file.
bool ran_and_wrote(const process::RunResult& run, const fs::path& file) {
  if (run.timed_out) throw std::runtime_error("an ffmpeg run reached its time limit");
  std::error_code ec;
  return run.exit_code == 0 && fs::is_regular_file(file, ec);
}

// The sheet's bytes replace `target` in one rename, never half written.
Json deliver(const fs::path& sheet, const std::string& output) {
  fs::path target(output);
  // generate_contact_sheet already asked this before the drawing, but the ffmpeg runs take time
  // and the state of the output path may have changed since.
  if (auto refusal = sheet_output_refusal(output)) return failure(*refusal);
  std::optional<std::string> bytes = read_file_bytes(sheet);
  if (!bytes) throw std::runtime_error("the drawn sheet cannot be read back");
  WriteResult written = write_file_atomic(target, *bytes);
  if (!written.ok) throw std::runtime_error(written.error);
  // Sets mode 0644 explicitly, so the finished sheet is readable by other users whatever mode the
  // write left on it.
  fs::permissions(target,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  return Json{{"ok", true}, {"outputPath", output}};
}

// What the single ffmpeg runs share. `tools` is a reference, so the DrawnSheetTools it is built
// from must outlive it; generate_contact_sheet keeps its copy alive until draw_sheet has returned.
struct DrawnRun {
  const DrawnSheetTools& tools;
  std::string ffmpeg;
  fs::path work_dir;

  process::RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) const {
    process::SpawnOptions base;
    if (!work_dir.empty()) base.cwd = work_dir;
    return process::run_capture(argv, limit, std::nullopt, base);
  }
};

// The steps depend on each other's files: the stamp texts must exist before the thumbnail runs,
// all thumbnails before the tiling, and the grid before the header is composed. `source` must have
// a null failure, since its duration and video are used unchecked.
Json draw_sheet(const ContactSheetSource& source, const std::string& path, const std::string& output,
                const SheetTheme& theme, const fs::path& logo, const DrawnRun& r) {
  const Json& general = source.details.at("general");
  ContactSheetLayout layout = contact_sheet_layout(source.video);
  int n = layout.cols * layout.rows;
  // Decided once from the whole duration, so all stamps of a sheet share one form; a video of
  // exactly 3600 seconds already shows hours.
  bool show_hours = source.duration >= 3600;
  std::string tonemap = contact_sheet_tonemap_prefix(source.video);
  int sheet_h = kContactSheetHeaderH + layout.rows * layout.thumb_height;

  PrivateTempDir folder("vesk_contactsheet_");
  std::string bold_f = escape_filter_path(r.tools.fonts.bold.string());
  std::string reg_f = escape_filter_path(r.tools.fonts.regular.string());
  std::string semi_f = escape_filter_path(r.tools.fonts.semibold.string());
  std::string input = media_input_arg(path);
  // The tone-map text is either empty or ends with a comma, and the thumbnail filter has none at
  // its end, so the chain ends with exactly one comma and drawtext can be appended directly. The
  // stamp comes after the tone mapping, which therefore does not alter its colours.
  std::string chain = contact_sheet_thumb_filter(layout, "") + "," + tonemap;
  std::vector<std::string> stamps;
  for (int i = 0; i < n; ++i) {
    std::string label = sheet_timestamp_text(contact_sheet_thumb_time(source.duration, n, i), show_hours);
    stamps.push_back(escape_filter_path(folder.write_file("ts_" + std::to_string(i) + ".txt", label).string()));
  }
  ThumbnailRunsSpec spec;
  spec.count = n;
  // The names count from 0 without padding because the tiling run reads them back as thumb_%d.jpg
  // from start number 0. Both places must change together.
  spec.output_of = [&](int i) { return folder.path() / ("thumb_" + std::to_string(i) + ".jpg"); };
  // The lambdas refer to locals of this function, `spec` included, so they are valid only while
  // draw_sheet runs.
  spec.argv_of = [&](int i) {
    std::string vf = chain + "drawtext=fontfile='" + bold_f + "':textfile='" + stamps[static_cast<std::size_t>(i)] +
                     "':fontcolor=" + kAccent +
                     ":fontsize=20:box=1:boxcolor=black@0.55:boxborderw=6:x=w-tw-8:y=h-th-8:expansion=none";
    return contact_sheet_thumb_argv(r.ffmpeg, input, source.duration, n, i, vf, 3, spec.output_of(i));
  };
  spec.run_timeout = r.tools.sheet.run_timeout;
  spec.work_dir = r.work_dir;
  ContactSheetRuns own_runs;  // the drawn sheet is not cancelled by the preview's cancel
  ThumbnailRunsOutcome outcome = run_thumbnails(spec, own_runs, own_runs.ticket());
  if (outcome.kind == ThumbnailRunsOutcome::Kind::TimedOut) throw std::runtime_error("a thumbnail run timed out");
  // The index counts from 0 and the message from 1: index 4 of 20 reads "5/20".
  if (outcome.kind != ThumbnailRunsOutcome::Kind::Done) {
    return failure("Failed to extract thumbnail " + std::to_string(outcome.index + 1) + "/" + std::to_string(n));
  }

  fs::path grid = folder.path() / "grid.jpg";
  // The tile filter gathers cols x rows input pictures into a single frame, filling row by row, so
  // thumbnail order is reading order. "-update 1" lets ffmpeg write one image to a name without a
  // number pattern.
  process::RunResult grid_run =
      r.run({r.ffmpeg, "-y", "-start_number", "0", "-i", (folder.path() / "thumb_%d.jpg").string(), "-vf",
             "tile=" + std::to_string(layout.cols) + "x" + std::to_string(layout.rows), "-frames:v", "1", "-update",
             "1", "-q:v", "3", grid.string()},
            r.tools.grid_timeout);
  if (!ran_and_wrote(grid_run, grid)) return failure("Failed to assemble thumbnail grid");

  // The three empty texts are subs_line, name and generated, filled in just below; the fonts go in
  // as bold, regular, semibold, which is the field order of SheetHeaderInput and not that of
  // SheetFonts.
  SheetHeaderInput header{theme, bold_f, reg_f, semi_f, general, source.video, source.audio, "", "", "", sheet_h};
  header.subs_line = sheet_subtitles_line(source.subtitles).value_or("");
  header.name = json_as_text(json_member(general, "fileName"));
  if (header.name.empty()) header.name = fs::path(path).filename().string();
  header.generated = contact_sheet_generated_text();
  std::string graph = sheet_header_graph(
      header, [&](const std::string& name, const std::string& text) { return folder.write_file(name, text); });

  // The extension is compared in lower case, so "A.PNG" also gives a PNG. The work file's own
  // extension is what makes ffmpeg choose the image format.
  bool png = ends_with(to_lower_ascii(output), ".png");
  fs::path final_file = folder.path() / (png ? "final.png" : "final.jpg");
  std::vector<std::string> final_args{r.ffmpeg, "-y",   "-i",    grid.string(), "-i", logo.string(), "-filter_complex",
                                      graph,    "-map", "[out]", "-frames:v",   "1",  "-update",     "1"};
  // The quality scale belongs to the JPEG encoder, so a PNG run goes without it.
  if (!png) final_args.insert(final_args.end(), {"-q:v", "2"});
  final_args.push_back(final_file.string());
  if (!ran_and_wrote(r.run(final_args, r.tools.final_timeout), final_file)) {
    return failure("Failed to compose contact sheet");
  }
  return deliver(final_file, output);
}

}  // namespace

// The themes are static, so the returned reference stays valid for the rest of the program and can
// be passed down without a copy.
const SheetTheme& sheet_theme(const std::string& name) {
  static const SheetTheme kDark{"0x181818", "0xf5f5f5", "0x999999", "0x333333", "0xe4e4e4", "logo_wordmark_dark.png"};
  static const SheetTheme kLight{"0xf0f0f0", "0x1a1a1a", "0x777777", "0xd0d0d0", "0x333333", "logo_wordmark_light.png"};
  return name == "light" ? kLight : kDark;
}

SheetFonts default_sheet_fonts() {
  const fs::path folder = "/usr/share/fonts/truetype/dejavu";
  return {folder / "DejaVuSans.ttf", folder / "DejaVuSansCondensed-Bold.ttf", folder / "DejaVuSans-Bold.ttf"};
}

// One pass over the input keeps the two replacements apart: the backslash put before a colon is
// never itself turned into a slash. For example C:\a\b.ttf becomes C\:/a/b.ttf.
std::string escape_filter_path(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') {
      out += '/';
    } else if (c == ':') {
      out += "\\:";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds a linear chain in which each filter reads the label the one before it wrote: padded, dv,
// t1, t2, t3, then three labels per fact row, and last the logo overlay. A filter added in between
// must take over the current label and pass on a new one. Texts are shortened to the width left of
// the right margin before they are written.
std::string sheet_header_graph(
    const SheetHeaderInput& in,
    const std::function<std::filesystem::path(const std::string& name, const std::string& text)>& write) {
  const double title_max_w = kContactSheetW - kTextX - kPadX;
  const double spec_max_w = kContactSheetW - kValueX - kPadX;
  auto file = [&](const std::string& key, const std::string& text) {
    return escape_filter_path(write("t_" + key + ".txt", text).string());
  };
  std::string filename = file("filename", sheet_fit_text(in.name, kSheetCharPxTitle, title_max_w));
  std::string date = file("date", in.generated);
  std::vector<std::pair<std::string, std::string>> rows{
      {"GENERAL", file("general", sheet_fit_text(sheet_general_line(in.general), kSheetCharPxSpec, spec_max_w))},
      {"VIDEO", file("video", sheet_fit_text(sheet_video_line(in.video), kSheetCharPxSpec, spec_max_w))}};
  // An empty object counts as no audio too, so it does not produce a tag with nothing beside it.
  if (!sheet_value_empty(in.audio) && !(in.audio.is_object() && in.audio.empty())) {
    rows.emplace_back("AUDIO", file("audio", sheet_fit_text(sheet_audio_line(in.audio), kSheetCharPxSpec, spec_max_w)));
  }
  if (!in.subs_line.empty()) {
    rows.emplace_back("SUBTITLES", file("subs", sheet_fit_text(in.subs_line, kSheetCharPxSpec, spec_max_w)));
  }
  const auto& t = in.theme;
  // The grid is input 0 and is padded downwards by the header height, which leaves the band in the
  // background colour. The logo, input 1, gets a height of 44 and a width that follows its shape.
  std::vector<std::string> filters{
      "[1:v]scale=-1:" + std::to_string(kLogoH) + "[logo]",
      "[0:v]pad=" + std::to_string(kContactSheetW) + ":" + std::to_string(in.sheet_h) +
          ":0:" + std::to_string(kContactSheetHeaderH) + ":color=" + t.bg + "[padded]",
      "[padded]drawbox=x=" + std::to_string(kDividerX) + ":y=28:w=1:h=52:color=" + t.divider + ":t=fill[dv]",
      "[dv]drawtext=fontfile='" + in.font_bold_f + "':textfile='" + filename + "':fontcolor=" + t.text_main +
          ":fontsize=26:x=" + std::to_string(kTextX) + ":y=26:expansion=none[t1]",
      "[t1]drawtext=fontfile='" + in.font_reg_f + "':textfile='" + date + "':fontcolor=" + t.text_muted +
          ":fontsize=15:x=" + std::to_string(kTextX) + ":y=62:expansion=none[t2]",
      "[t2]drawbox=x=32:y=94:w=" + std::to_string(kContactSheetW - 64) + ":h=1:color=" + kAccent + ":t=fill[t3]"};
  std::string stage = "t3";
  // The rows share the height between 114 pixels from the top and 10 above the grid, so fewer rows
  // stand further apart. GENERAL and VIDEO are there in any case, so the divisor is at least 2.
  double row_h = (kContactSheetHeaderH - 114.0 - 10.0) / static_cast<double>(rows.size());
  const std::string tag_x = std::to_string(kTagX);
  const std::string tag_w = std::to_string(kTagW);
  const std::string tag_h = std::to_string(kTagH);
  for (std::size_t idx = 0; idx < rows.size(); ++idx) {
    int y = static_cast<int>(std::nearbyint(114 + static_cast<double>(idx) * row_h));
    std::string a = "s" + std::to_string(idx) + "a";
    std::string b = "s" + std::to_string(idx) + "b";
    std::string c = "s" + std::to_string(idx) + "c";
    std::string box_y = std::to_string(y - 4);
    filters.push_back(concat({"[", stage, "]drawbox=x=", tag_x, ":y=", box_y, ":w=", tag_w, ":h=", tag_h,
                              ":color=", kAccent, ":t=fill[", a, "]"}));
    // The tag words are the fixed ones above and can stand inline, unlike the values, which come
    // from the media file. The expressions centre the word in its 112 by 21 box using the measured
    // text size.
    filters.push_back(concat({"[", a, "]drawtext=fontfile='", in.font_semi_f, "':text='", rows[idx].first,
                              "':fontcolor=", kTagInk, ":fontsize=13:x=", tag_x, "+(", tag_w, "-tw)/2:y=", box_y, "+(",
                              tag_h, "-th)/2:expansion=none[", b, "]"}));
    filters.push_back(concat({"[", b, "]drawtext=fontfile='", in.font_reg_f, "':textfile='", rows[idx].second,
                              "':fontcolor=", t.value, ":fontsize=15:x=", std::to_string(kValueX),
                              ":y=", std::to_string(y), ":expansion=none[", c, "]"}));
    stage = c;
  }
  // The overlay joins the two branches of the graph and names the result "[out]", the label
  // draw_sheet maps.
  filters.push_back("[" + stage + "][logo]overlay=" + std::to_string(kPadX) + ":22[out]");
  std::string graph;
  for (const auto& f : filters) {
    if (!graph.empty()) graph += ';';
    graph += f;
  }
  return graph;
}

// The cheap checks run first, so a missing tool, logo or font is reported before the media
// analysis and the ffmpeg runs start.
Json generate_contact_sheet(const Json& params, const DrawnSheetTools& tools) {
  try {
    std::string path = text_param(params, "filePath");
    std::string output = text_param(params, "outputPath");
    if (path.empty() || output.empty()) return failure("Missing file or output path");
    const SheetTheme& theme = sheet_theme(text_param(params, "theme"));
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return failure("File not found");
    std::string ffmpeg = tools.sheet.ffmpeg.empty() ? resolved_binary_path("ffmpeg") : tools.sheet.ffmpeg;
    if (!process::which(ffmpeg) || !process::which(tools.sheet.probe.program)) return failure("ffmpeg not available");
    fs::path assets = tools.assets_dir.empty() ? app_folders().base_dir / "assets" : tools.assets_dir;
    fs::path logo = assets / theme.logo;
    if (!fs::is_regular_file(logo, ec)) return failure("Logo asset not found");
    // A copy, because `tools` is const and each font may be replaced by the face that
    // present_sheet_face finds for it. If it finds none, the message names the font first asked
    // for.
    DrawnSheetTools with_faces = tools;
    for (fs::path* font : {&with_faces.fonts.regular, &with_faces.fonts.semibold, &with_faces.fonts.bold}) {
      std::optional<fs::path> face = present_sheet_face(*font);
      if (!face) return failure("Required system font not found: " + font->filename().string());
      *font = *face;
    }
    if (auto refusal = sheet_output_refusal(output)) return failure(*refusal);
    ContactSheetSource source = contact_sheet_source(path, tools.sheet.probe);
    if (!source.failure.is_null()) return source.failure;
    DrawnRun run{with_faces, ffmpeg, tools.sheet.work_dir.empty() ? app_folders().base_dir : tools.sheet.work_dir};
    return draw_sheet(source, path, output, theme, logo, run);
  } catch (...) {
    // The detail goes to the log only; the caller gets a general message.
    std::cerr << "generate_contact_sheet: " << current_exception_message() << "\n";
    return failure("Unable to generate contact sheet");
  }
}

}  // namespace vesk
