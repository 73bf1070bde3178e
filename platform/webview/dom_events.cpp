/*
 * Completes a drop record in place by matching file names; a record without the expected shape is
 * left unchanged.
 */
#include "platform/webview/dom_events.h"

#include <filesystem>

namespace vesk::webview {

void attach_dropped_paths(Json& record, const std::vector<std::string>& paths) {
  if (!record.is_object() || !record.contains("dataTransfer")) return;
  Json& transfer = record["dataTransfer"];
  if (!transfer.is_object() || !transfer.contains("files") || !transfer["files"].is_array()) return;
  // Each path serves one entry: with /a/x.txt and /b/x.txt dropped, the first "x.txt" gets
  // /a/x.txt and the second /b/x.txt.
  std::vector<bool> used(paths.size(), false);
  for (Json& entry : transfer["files"]) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
    const std::string name = entry["name"].get<std::string>();
    for (size_t i = 0; i < paths.size(); ++i) {
      if (used[i] || std::filesystem::path(paths[i]).filename().string() != name) continue;
      used[i] = true;
      entry["fullPath"] = paths[i];
      break;
    }
  }
}

}  // namespace vesk::webview
