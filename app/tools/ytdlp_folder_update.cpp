/*
 * Fetches the release record, compares its tag with the installed version, and goes on only when
 * the tag is newer or no version is known. The tag and the asset addresses come from that one
 * record, so the checksum list and the zip belong to the same release. The zip passes through
 * memory, its digest check, a work folder and a trial run before the install step, which comes
 * last. Each stage throws on failure, so a later one can rely on what the earlier ones
 * established.
 */
#include "app/tools/ytdlp_folder_update.h"

#include <cstring>
#include <map>
#include <system_error>

#include "app/core/json_forms.h"
#include "app/core/json_store.h"
#include "app/core/private_temp.h"
#include "app/core/sha256.h"
#include "app/core/signed_manifest.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/tools/https.h"
#include "app/tools/quoted_text.h"
#include "app/tools/tool_settings.h"
#include "app/tools/version_tuple.h"
#include "app/tools/ytdlp_folder.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

constexpr const char* kChecksums = "SHA2-256SUMS";

// Accepts a tag that is not a JSON string by turning it into text: true gives "True", while null,
// false, zero and a missing member give "". The caller then rejects whatever version_tuple finds
// no version in, so nothing is refused here.
std::string tag_text(const Json& record) {
  auto it = record.find("tag_name");
  if (it == record.end() || it->is_null()) return {};
  if (it->is_string()) return trim_unicode(it->get_ref<const std::string&>());
  if (it->is_boolean()) return it->get<bool>() ? "True" : "";
  if (it->is_number()) return it->get<double>() == 0 ? std::string() : to_page_json(*it);
  return trim_unicode(to_page_json(*it));
}

// White-space separated fields of a line.
std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < line.size();) {
    char32_t cp;
    size_t len = decode_utf8(line, i, cp);
    // A length of 0 means that no character could be decoded. Stepping one byte on as U+FFFD keeps
    // the loop moving; with a length of 0 it would never end.
    if (len == 0) len = 1, cp = 0xFFFD;
    if (is_unicode_space(cp)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next field. This
      // also makes a run of several spaces yield no empty fields.
      current.clear();
    } else {
      current.append(line, i, len);
    }
    i += len;
  }
  // The last field has no space after it to push it out.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Finds the bundle's digest in lines of the form "<digest>  <name>", where the name may carry the
// leading '*' that checksum tools write for binary mode. The digest is lower-cased because the
// caller compares it as plain text. Nothing is returned when no line names the bundle.
std::optional<std::string> published_digest(const std::string& sums) {
  std::optional<std::string> digest;
  for (const std::string& line : split_lines_unicode(utf8_with_replacement(sums))) {
    std::vector<std::string> fields = fields_of(line);
    // Blank lines have no field and names with spaces give more than two, so neither can be taken
    // for the bundle's line.
    if (fields.size() != 2) continue;
    std::string_view name = fields[1];
    while (!name.empty() && name.front() == '*') name.remove_prefix(1);
    if (name == kYtdlpBundleZip) digest = to_lower_ascii(fields[0]);  // the last matching line wins
  }
  return digest;
}

// The download address of each asset of a release record, by name ("" when
// the record's address is not text; of two assets of one name, the last).
std::map<std::string, std::string> asset_urls(const Json& record) {
  std::map<std::string, std::string> urls;
  auto list = record.find("assets");
  if (list == record.end() || !list->is_array()) return urls;
  for (const Json& asset : *list) {
    if (!asset.is_object()) continue;
    Json name = asset.value("name", Json());
    if (!name.is_string()) continue;
    Json url = asset.value("browser_download_url", Json());
    urls[name.get<std::string>()] = url.is_string() ? url.get<std::string>() : std::string();
  }
  return urls;
}

// The bundle of release `tag`, once its SHA-256 matches the one published in
// the release's checksum file.
std::string fetch_verified_bundle(const Fetcher& fetch, const std::map<std::string, std::string>& urls,
                                  const std::string& tag) {
  // A missing asset and one without a text address both come back as "", so one emptiness test
  // covers both.
  auto address = [&](const char* name) {
    auto it = urls.find(name);
    return it != urls.end() ? it->second : std::string();
  };
  std::string zip_url = address(kYtdlpBundleZip), sums_url = address(kChecksums);
  if (zip_url.empty() || sums_url.empty())
    throw std::runtime_error("Release " + tag + " has no yt-dlp_win.zip or SHA2-256SUMS");
  // The list is fetched before the zip, so a release without a published digest fails before the
  // large download.
  std::optional<std::string> expected = published_digest(fetch(sums_url));
  if (!expected) throw std::runtime_error("SHA-256 of yt-dlp_win.zip not published for " + tag);
  std::string zip = fetch(zip_url);
  if (sha256_hex(zip) != *expected) throw std::runtime_error("SHA-256 mismatch for yt-dlp_win.zip " + tag);
  return zip;
}

}  // namespace

FolderUpdateResult update_ytdlp_dir(const fs::path& bin_dir, const std::optional<std::string>& current_version,
                                    const Fetcher& fetch_arg, const VersionProbe& version_of_arg) {
  // An empty std::function, such as the nullptr default, tests as false and selects the real
  // implementation.
  Fetcher fetch = fetch_arg ? fetch_arg : [](const std::string& url) { return http_get(url); };
  VersionProbe version_of = version_of_arg ? version_of_arg : [](const fs::path& exe) { return read_exe_version(exe); };

  std::optional<Json> record = parse_json_document(fetch(ytdlp_release_api_url()));
  if (!record) throw std::runtime_error("the yt-dlp release record is not valid JSON");
  if (!record->is_object()) throw std::runtime_error("the yt-dlp release record is not a JSON object");
  std::string tag = tag_text(*record);
  if (version_tuple(tag).empty()) throw std::runtime_error("Unexpected yt-dlp release tag: " + quoted_literal(tag));

  // An absent version counts as empty and skips the comparison, so the release is then installed
  // whatever its tag. An equal version ends here too, after a single request.
  std::string current = current_version.value_or("");
  if (!current.empty() && version_tuple(current) >= version_tuple(tag))
    return {false, current, "yt-dlp is up to date (" + current + ")"};

  std::string zip = fetch_verified_bundle(fetch, asset_urls(*record), tag);

  PrivateTempDir work(bin_dir, "ytdlp-upd-");  // removed however the update ends
  fs::path zip_path = work.path() / kYtdlpBundleZip;
  WriteResult written = write_file_atomic(zip_path, zip);
  if (!written.ok) throw std::runtime_error("cannot write " + zip_path.string() + ": " + written.error);
  // The probe copy serves only the trial run. The install below unpacks from the zip again, so
  // files the trial may have written beside the program are not carried over.
  extract_zip(zip_path, work.path() / "probe");
  // The version the program itself reports, not the tag, is what the result and its message carry
  // on success.
  std::optional<std::string> version = version_of(work.path() / "probe" / kYtdlpDirExe);
  if (!version || version->empty()) throw std::runtime_error("Downloaded yt-dlp " + tag + " does not run");
  // Only system errors, which include filesystem errors, are reworded as a folder in use. Other
  // exceptions from the install pass through unchanged.
  try {
    install_ytdlp_dir_from_zip(zip_path, bin_dir);
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("yt-dlp is in use, retry once downloads are finished (") + e.what() + ")");
  }
  return {true, *version, "Updated yt-dlp to " + *version};
}

}  // namespace vesk
