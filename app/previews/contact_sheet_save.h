#pragma once
// Saving the contact sheet that the page rasterised from its own preview:
// the image data URL is checked and written unchanged to the path the user
// chose.
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

// Smaller decoded images are taken for a blank or failed rasterisation.
inline constexpr std::size_t kMinSheetImageBytes = 8192;

// Why a sheet cannot be written to `output` ("Output path is a folder",
// "Output folder is not writable"), or nothing. A folder that does not exist
// yet is no refusal.
std::optional<std::string> sheet_output_refusal(const std::string& output);

// params {outputPath, dataUrl}: {ok true, outputPath} or {ok false, error}
// ("Missing output path", "Invalid image data", "Rendered image looks
// empty", "Output path is a folder", "Output folder is not writable",
// "Unable to save contact sheet"). Missing parent folders are made; the
// file replaces an existing one only once it is complete. Never throws.
Json save_contact_sheet_image(const Json& params);

}  // namespace vesk
