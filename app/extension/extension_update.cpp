/*
 * Updates the unpacked browser extension from an announced zip, and can install the kept copy
 * again later. extension_update_offer decides whether an announcement is acceptable and newer;
 * run_extension_update downloads it to a .part file, checks size and digest, installs it, then
 * keeps the zip and its offer in dest_dir. restore_extension_update works from those two files
 * alone, without a download. The digest in the offer file ties the pair together, so both must
 * come from the same run.
 */
#include "app/extension/extension_update.h"

#include <cmath>
#include <fstream>

#include "app/core/json_forms.h"
#include "app/core/json_parse.h"
#include "app/core/json_store.h"
#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/regex.h"
#include "app/core/sha256.h"
#include "app/core/text.h"
#include "app/extension/build_tracking.h"
#include "app/extension/extension_zip.h"
#include "app/tools/version_tuple.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Null, false, zero and empty text all give "", which the callers' later checks then refuse as a
// version, url or digest.
std::string text_of(const Json& v) {
  if (v.is_null() || v == Json(false) || v == Json("")) return "";
  if (v.is_number() && json_number_value(v) == 0.0) return "";
  return json_as_text(v);
}

// Accepts whole numbers, finite floats cut toward zero (12.9 gives 12) and digit texts such as "
// +42 ". Booleans are no size. The range is checked by the caller.
std::optional<long long> size_of(const Json& v) {
  if (v.is_boolean()) return std::nullopt;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) {
    static const Regex digits(R"(^\s*[+-]?[0-9]+\s*$)");
    if (!digits.full_match(v.get_ref<const std::string&>())) return std::nullopt;
    try {
      // Digits too many for a long long make stoll throw, which counts as no size.
      return std::stoll(trim(v.get<std::string>()));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Removes the file at `path` when it goes out of scope, on success or failure; an empty path
// disarms it.
struct PartFile {
  fs::path path;
  ~PartFile() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

}  // namespace

// Nothing when the entry is incomplete, malformed or not newer. An equal version is no offer, but
// when the installed version is absent or can't be read, any readable one is accepted.
std::optional<Json> extension_update_offer(const Json& payload, const std::optional<std::string>& current,
                                           const std::string& origin) {
  if (!payload.is_object() || !payload.contains("extension") || !payload["extension"].is_object()) return std::nullopt;
  const Json& entry = payload["extension"];
  std::string version = text_of(entry.value("version", Json()));
  VersionTuple announced = version_tuple(version);
  if (announced.empty()) return std::nullopt;
  VersionTuple installed = version_tuple(current.value_or(""));
  if (!installed.empty() && !(announced > installed)) return std::nullopt;
  std::string url = text_of(entry.value("url", Json()));
  // Lower case, because the digest is later compared as text with the computed one; an
  // announcement in capitals still matches.
  std::string sha = to_lower_ascii(text_of(entry.value("sha256", Json())));
  auto size = size_of(entry.value("size", Json()));
  if (!size) return std::nullopt;
  // An empty origin must be refused by itself, since every url starts with an empty text.
  if (origin.empty() || !starts_with(url, origin)) return std::nullopt;
  static const Regex hex64("[0-9a-f]{64}");
  if (!hex64.full_match(sha)) return std::nullopt;
  if (*size <= 0 || *size > kExtensionUpdateMaxBytes) return std::nullopt;
  return Json{{"version", version}, {"url", url}, {"sha256", sha}, {"size", *size}};
}

// Returns "updated", "failed" or "uptodate"; the last also covers an announcement that was
// refused. Errors inside the try block are logged and give "failed", while a failure to create
// dest_dir is thrown to the caller.
std::string run_extension_update(const Json& payload, const fs::path& dest_dir, const fs::path& ext_dir,
                                 const UpdateOpener& opener, const std::string& origin) {
  auto offer = extension_update_offer(payload, extension_dir_version(ext_dir), origin);
  if (!offer) return "uptodate";
  fs::create_directories(dest_dir);
  fs::path zip = dest_dir / kExtensionUpdateZip;
  // Declared outside the try block, so a failed run's partial file is removed after the error is
  // logged.
  PartFile part{dest_dir / (std::string(kExtensionUpdateZip) + ".part")};
  try {
    const long long size = (*offer)["size"].get<long long>();
    long long count = 0;
    Sha256Stream digest;
    {
      std::ofstream out(part.path, std::ios::binary | std::ios::trunc);
      if (!out) throw fs::filesystem_error("cannot write", part.path, std::make_error_code(std::errc::io_error));
      opener((*offer)["url"].get<std::string>(), [] {},
             [&](std::string_view chunk) {
               // Counted before writing, so a download that exceeds the announced size stops at
               // once instead of filling the disk.
               count += static_cast<long long>(chunk.size());
               if (count > size) throw UpdateMismatch("bigger than announced");
               digest.add(chunk);
               out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
               if (!out)
                 throw fs::filesystem_error("cannot write", part.path, std::make_error_code(std::errc::io_error));
             });
      // Closed by hand because the last buffered bytes may fail to write only now, and the
      // destructor would hide that. The file must also be complete on disk before the installer
      // reads it.
      out.close();
      if (!out) throw fs::filesystem_error("cannot write", part.path, std::make_error_code(std::errc::io_error));
    }
    // Catches a short download as well; the chunk test above only catches one that is too long.
    if (count != size || digest.hex() != (*offer)["sha256"].get<std::string>()) {
      throw UpdateMismatch("doesn't match its signature");
    }
    // Installed from the .part file before the rename, so a failed installation leaves the
    // previously kept zip and offer as they were.
    install_extension_zip(part.path, ext_dir, (*offer)["version"].get<std::string>());
    fs::rename(part.path, zip);
    // The file now lives under its final name, so there is nothing left for PartFile to remove.
    part.path.clear();
    // Written last. Until it is replaced, an older offer's digest doesn't match the new zip and
    // restore_extension_update turns the pair down.
    WriteResult written = write_file_atomic(dest_dir / kExtensionUpdateOfferFile, to_ascii_json(*offer, -1, false));
    if (!written.ok) throw std::runtime_error(written.error);
    return "updated";
  } catch (const std::exception& e) {
    app_log().info(std::string("extension update: failed: ") + e.what());
    return "failed";
  }
}

// Installs the kept zip when the extension folder has an older version, or none that can be read.
// True only if it installed something. A missing or unreadable offer file is logged and gives
// false; the plain refusals below give false without a log line.
bool restore_extension_update(const fs::path& dest_dir, const fs::path& ext_dir) {
  try {
    fs::path offer_file = dest_dir / kExtensionUpdateOfferFile;
    std::ifstream in(offer_file, std::ios::binary);
    if (!in) throw std::runtime_error("[Errno 2] No such file or directory: '" + offer_file.string() + "'");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    Json offer = parse_json_exact(text);
    if (!offer.is_object()) throw std::runtime_error("the offer is not an object");
    std::string version = text_of(offer.value("version", Json()));
    VersionTuple wanted = version_tuple(version);
    if (wanted.empty()) return false;
    VersionTuple current = version_tuple(extension_dir_version(ext_dir).value_or(""));
    // The same rule as for a new offer: an equal or newer installed version is left alone.
    if (!current.empty() && !(wanted > current)) return false;
    fs::path zip = dest_dir / kExtensionUpdateZip;
    std::error_code ec;
    // An offer whose digest is missing or no text matches no zip.
    if (!fs::is_regular_file(zip, ec) || Json(file_sha256(zip)) != offer.value("sha256", Json())) return false;
    install_extension_zip(zip, ext_dir, version);
    return true;
  } catch (const std::exception& e) {
    app_log().info(std::string("extension update: restore skipped: ") + e.what());
    return false;
  }
}

}  // namespace vesk
