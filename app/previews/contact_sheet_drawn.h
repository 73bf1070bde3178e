#pragma once
// The contact sheet drawn whole by ffmpeg: thumbnails stamped with their
// time, tiled, under a header band (logo, file name, date, fact rows) in the
// dark or light theme. Every text of the band reaches ffmpeg through a UTF-8
// file read with expansion off, so no character of a name is filter syntax.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/previews/contact_sheet_frames.h"

namespace vesk {

struct SheetTheme {
  std::string bg, text_main, text_muted, divider, value, logo;
};
// "dark" and "light"; any other name is "dark".
const SheetTheme& sheet_theme(const std::string& name);

// The three faces of the band and the stamps. Debian's DejaVu family stands
// for the regular, semibold and bold weights.
struct SheetFonts {
  std::filesystem::path regular, semibold, bold;
};
SheetFonts default_sheet_fonts();

// `path` as it stands between the quotes of a filter option: "\" becomes
// "/", then ":" becomes "\:".
std::string escape_filter_path(const std::string& path);

// What the header needs; `audio` null and `subs_line` empty leave their rows out.
struct SheetHeaderInput {
  SheetTheme theme;
  std::string font_bold_f, font_reg_f, font_semi_f;  // filter form
  Json general, video, audio;
  std::string subs_line;
  std::string name;       // the title before fitting
  std::string generated;  // "Generated ..."
  int sheet_h = 0;
};

// Writes t_<key>.txt into `folder` (through `write`, which returns the
// file's path) and returns the filter graph: input 0 the grid, input 1 the
// logo, output "[out]".
std::string sheet_header_graph(
    const SheetHeaderInput& in,
    const std::function<std::filesystem::path(const std::string& name, const std::string& text)>& write);

struct DrawnSheetTools {
  ContactSheetTools sheet;
  SheetFonts fonts = default_sheet_fonts();
  std::filesystem::path assets_dir;  // empty: the resource folder's "assets"
  std::chrono::milliseconds grid_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds final_timeout{std::chrono::seconds(20)};
};

// params {filePath, outputPath, theme}: {ok true, outputPath} or {ok false,
// error}. An outputPath ending in ".png" gets a PNG, any other a JPEG; it is
// replaced only by a complete sheet. Never throws.
Json generate_contact_sheet(const Json& params, const DrawnSheetTools& tools = {});

}  // namespace vesk
