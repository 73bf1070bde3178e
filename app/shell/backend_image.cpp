// The image conversion's page commands: the conversion as a job of its own,
// and the frame picker's thumbnails.
#include <stdexcept>

#include "app/image/image_conversion.h"
#include "app/previews/frame_thumbnail.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {

namespace {

std::pair<double, double> progress_range(const Json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number())
    throw std::invalid_argument("progress_range must be a pair of numbers");
  return {value[0].get<double>(), value[1].get<double>()};
}

Json image_conversion_command(Backend& b, const CommandArgs& a) {
  ImageConversionRequest request;
  request.params = a.map("image_params");
  request.progress_range = progress_range(a.any("progress_range"));
  return vesk::run_image_conversion(b.jobs, request);
}

}  // namespace

// A pipeline's image phase: the job is the pipeline's, and the folder of
// fetched sources is named by the pipeline alone, never by the record.
Json run_image_phase(Backend& b, const Json& params, jobs::ProgressRange range,
                     const std::optional<std::string>& cleanup_temp_dir) {
  ImageConversionRequest request;
  request.params = params;
  request.progress_range = range;
  if (cleanup_temp_dir && !cleanup_temp_dir->empty()) request.cleanup_temp_dir = *cleanup_temp_dir;
  request.job_begun = true;
  return vesk::run_image_conversion(b.jobs, request);
}

void add_image_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"run_image_conversion",
                {{"image_params", Map}, {"progress_range", Any, Json::array({0, 100})}},
                image_conversion_command});
  registry.add({"frame_thumbnail", {{"params", Any, nullptr}}, [](Backend&, const CommandArgs& a) {
                  return frame_thumbnail(a.any("params"));
                }});
}

}  // namespace vesk
