/*
 * Checks the parameters, decodes the image out of the data URL and writes it to the chosen path
 * through an atomic write. Expected refusals return their own message; anything thrown on the way
 * is logged to stderr and answered with one general message. No folder is created until the image
 * and the destination have passed their checks.
 */
#include "app/previews/contact_sheet_save.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "app/core/base64.h"
#include "app/core/file_kind_checks.h"
#include "app/core/file_modes.h"
#include "app/core/json_store.h"
#include "app/core/json_values.h"
#include "app/core/threads.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

Json failure(const char* error) { return Json{{"ok", false}, {"error", error}}; }

std::string text_param(const Json& params, const char* key) {
  const Json& v = json_member(params, key);
  return v.is_string() ? v.get<std::string>() : "";
}

}  // namespace

std::optional<std::string> sheet_output_refusal(const std::string& output) {
  fs::path target(output);
  std::error_code ec;
  if (fs::is_directory(target, ec)) return "Output path is a folder";
  if (non_regular_destination_refusal(target)) return "Output path is not a regular file";
  // A bare file name has an empty parent, which stands for the current folder.
  fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (fs::is_directory(parent, ec) && ::access(parent.c_str(), W_OK) != 0) return "Output folder is not writable";
  return std::nullopt;
}

Json save_contact_sheet_image(const Json& params) {
  try {
    if (!params.is_object() && !params.is_null()) throw std::invalid_argument("the arguments are not a map");
    std::string output = text_param(params, "outputPath");
    std::string data_url = text_param(params, "dataUrl");
    if (output.empty()) return failure("Missing output path");
    auto comma = data_url.find(',');
    if (comma == std::string::npos || data_url.substr(0, comma).find("image/") == std::string::npos) {
      return failure("Invalid image data");
    }
    std::optional<std::string> bytes = decode_base64_lenient(std::string_view(data_url).substr(comma + 1));
    if (!bytes) throw std::invalid_argument("the image data is no valid Base64");
    // Measured on the decoded bytes, not on the longer Base64 text: 8191 bytes are refused, 8192
    // pass.
    if (bytes->size() < kMinSheetImageBytes) return failure("Rendered image looks empty");
    fs::path target(output);
    if (auto refusal = sheet_output_refusal(output)) return failure(refusal->c_str());
    if (!target.parent_path().empty()) fs::create_directories(target.parent_path());
    // The check is repeated because a parent folder that did not exist passed the first one
    // without its write permission being tested; now that it exists, the test applies.
    if (auto refusal = sheet_output_refusal(output)) return failure(refusal->c_str());
    WriteResult written = write_file_atomic(target, *bytes);
    if (!written.ok) throw std::runtime_error(written.error);
    // The store writes owner-only; a sheet is the user's own picture.
    fs::permissions(target, static_cast<fs::perms>(user_file_mode()));
    return Json{{"ok", true}, {"outputPath", output}};
  } catch (...) {
    std::cerr << "save_contact_sheet_image: " << current_exception_message() << "\n";
    return failure("Unable to save contact sheet");
  }
}

}  // namespace vesk
