#pragma once
// The repair of a run that ffmpeg's scaler refused for invalid frame colour
// tags: the "setparams" text first in the run's video filter chain. The frame
// tags come from the refusal itself; only the first input's declared stream
// tags are probed, to choose the replacement values.
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/jobs/recovery/encoder_recovery.h"

namespace vesk::jobs {

// The setparams text for the first scaler refusal in `lines_lower`, or
// nothing when there is none or the refused tags are all valid.
std::optional<std::string> invalid_color_setparams(const ArgList& lines_lower,
                                                   const Json& stream_tags = Json::object());

// `cmd` with the repair put first in its first "-vf"/"-filter:v" value (or
// "-vf <repair>" inserted before the output); nothing when the output holds
// no refusal, the run uses "-filter_complex" or it was repaired already.
std::optional<ArgList> invalid_color_tags_fix_args(const ArgList& cmd, const ArgList& lines_lower);

}  // namespace vesk::jobs
