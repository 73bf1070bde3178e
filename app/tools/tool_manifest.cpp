/*
 * Works out which tools have to be fetched. load_bin_manifest supplies the wanted list and
 * installed_bins the recorded state; bins_to_download compares the two by name and sha256.
 * Failures come in two kinds: ToolInstallError carries a cause that linux_bin_message can turn
 * into user text, while other exceptions mean a configuration or format the code cannot work with.
 * Nothing is cached, so each call reads the stamp or the network again.
 */
#include "app/tools/tool_manifest.h"

#include <algorithm>

#include "app/core/file_bytes.h"
#include "app/core/folders.h"
#include "app/core/packaged_build.h"
#include "app/core/signed_manifest.h"
#include "app/core/text.h"
#include "app/tools/tool_settings.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

fs::path tool_folder(const fs::path& bin_dir) { return bin_dir.empty() ? app_folders().persistent_bin_dir : bin_dir; }

std::string manifest_address(const std::string& url) {
  if (!url.empty()) return url;
  std::string from_env = env_or_empty("VESK_BIN_MANIFEST");
  if (!from_env.empty()) return from_env;
  return linux_bin_manifest_url();
}

// The manifest's "bin" value from a parsed document, as the envelope says.
Json bin_list(const Json& doc) {
  if (!doc.is_object()) throw std::runtime_error("the tool manifest is not a JSON object");
  const Json* selected = &doc;
  if (auto payload = doc.find("payload"); payload != doc.end()) selected = &*payload;
  if (!selected->is_object()) throw ToolInstallError("server");
  auto bin = selected->find("bin");
  if (bin == selected->end()) throw ToolInstallError("server");
  return *bin;
}

}  // namespace

std::string linux_bin_message(std::string_view cause) {
  for (const auto& m : kLinuxBinMessages)
    if (cause == m.cause) return m.message;
  // The recursion ends because the table has a "server" row; without that row an unknown cause
  // would recurse endlessly.
  return linux_bin_message("server");
}

std::string network_failure_cause(const HttpError& failure) {
  if (failure.kind == HttpError::Kind::Status) return "server";
  if (failure.kind == HttpError::Kind::Resolve) return "offline";
  return "server";
}

HttpResponse open_url(const std::string& url, std::chrono::milliseconds timeout, HttpBounds bounds,
                      const HttpOpenHook& on_open, const HttpBodySink& sink) {
  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.bounds = bounds;
  request.headers = {{"User-Agent", "vesk-app"}};
  request.shipped_ca_bundle = false;
  return http_request(request, on_open, sink);
}

// A NUL is refused because c_str() would end the path there. The stamp's name and the ".dl-"
// prefix are reserved for the installer's own files in the same folder.
bool is_plain_tool_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name != kLinuxBinStamp && !starts_with(name, ".dl-");
}

Json load_bin_manifest(const ManifestRequest& request) {
  std::string address = manifest_address(request.url);
  if (address.empty()) throw std::runtime_error("no tool manifest address is configured");
  std::string body;
  try {
    open_url(address, request.timeout, {request.deadline, kBinManifestMaxBytes}, nullptr,
             [&](std::string_view chunk) { body.append(chunk); });
  } catch (const HttpError& e) {
    // A refused address is passed on as it is, since trying again later would not help as it may
    // for "server" or "offline".
    if (e.kind == HttpError::Kind::Refused) throw;
    throw ToolInstallError(network_failure_cause(e));
  }
  std::optional<Json> doc = parse_json_document(body);
  if (!doc) throw ToolInstallError("server");
  if (doc->is_object() && doc->contains("signature")) {
    // A signed manifest is used only through its verified payload.
    std::string key = request.public_key.value_or(update_public_key());
    std::optional<Json> payload = parse_signed_latest(body, key);
    if (!payload) throw ToolInstallError("server");
    // Rebuilt from the verified payload alone, so a "bin" standing beside the payload in the
    // signed document cannot reach bin_list.
    Json verified = Json::object();
    verified["payload"] = std::move(*payload);
    doc = std::move(verified);
  }
  Json bin = bin_list(*doc);
  // An empty list would install an empty set, which never counts as installed.
  if (bin.is_array() && bin.empty()) throw ToolInstallError("server");
  return bin;
}

Json installed_bins(const fs::path& bin_dir) {
  fs::path folder = tool_folder(bin_dir);
  std::optional<std::string> text = read_file_bytes(folder / kLinuxBinStamp);
  if (!text || !is_valid_utf8(*text)) return Json::object();
  std::optional<Json> stamp = parse_json_document(*text);
  if (!stamp || !stamp->is_object()) return Json::object();
  for (const auto& item : stamp->items()) {
    std::error_code ec;
    // One absent file voids the whole map: if the stamp lists ffmpeg and yt-dlp and yt-dlp was
    // deleted, the result is empty and both are downloaded again. The error_code overload keeps a
    // failing file check from throwing.
    if (item.key().empty() || !fs::is_regular_file(folder / item.key(), ec)) return Json::object();
  }
  return *stamp;
}

// Example: yt-dlp is recorded with hash "a1" and the manifest says "b2". It is chosen, unless
// `keep` names it. If it is not installed at all, `keep` has no effect and it is chosen.
Json bins_to_download(const Json& entries, const fs::path& bin_dir, const std::vector<std::string>& keep) {
  if (!entries.is_array()) throw std::runtime_error("the tool manifest's list is not a list");
  Json installed = installed_bins(bin_dir);
  Json chosen = Json::array();
  for (const Json& entry : entries) {
    if (!entry.is_object() || !entry.contains("name") || !entry.contains("sha256"))
      throw std::runtime_error("a tool manifest entry lacks its name or sha256");
    const Json& name = entry["name"];
    bool is_installed = name.is_string() && installed.contains(name.get<std::string>());
    if (is_installed && installed[name.get<std::string>()] == entry["sha256"]) continue;
    bool kept = name.is_string() && std::find(keep.begin(), keep.end(), name.get<std::string>()) != keep.end();
    if (kept && is_installed) continue;
    chosen.push_back(entry);
  }
  return chosen;
}

// The build check comes first, so a source build does not read the stamp. An empty map covers a
// missing, damaged or outdated stamp alike.
bool linux_bins_required() { return is_packaged_build() && installed_bins().empty(); }

}  // namespace vesk
