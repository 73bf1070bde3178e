// The GIF conversion's page command, and the second phase of the download
// pipelines (Backend::download_phases).
#include <stdexcept>

#include "app/gif/gif_conversion.h"
#include "app/gif/gif_size_search.h"
#include "app/info/probing/color_tags.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {

namespace {

gif::ProgressScale progress_scale(const Json& range) {
  if (!range.is_array() || range.size() != 2 || !range[0].is_number() || !range[1].is_number())
    throw std::invalid_argument("progress_range must be a pair of numbers");
  return {range[0].get<double>(), range[1].get<double>()};
}

// What the conversion takes from the other features: the colour-tag repair
// of the encoder recovery and the size-target search plug in here.
gif::GifServices gif_services() {
  gif::GifServices services;
  services.size_search = [](gif::GifSizeSearchContext& context) { return gif::run_size_search(context); };
  // A GIF render is never retried, so the source's colour tags are probed first.
  services.color_tags_fix = [](const std::string& input_path) { return source_color_tags_fix(input_path); };
  return services;
}

}  // namespace

Json run_gif_phase(Backend& b, const Json& params, jobs::ProgressRange range) {
  try {
    return gif::run_gif_conversion(b.jobs, params, {range.first, range.second}, gif_services(), true);
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

void add_gif_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"run_gif_conversion",
                {{"gif_params", Map}, {"progress_range", Any, Json::array({0, 100})}},
                [](Backend& b, const CommandArgs& a) {
                  return gif::run_gif_conversion(b.jobs, a.map("gif_params"), progress_scale(a.any("progress_range")),
                                                 gif_services());
                }});
}

}  // namespace vesk
