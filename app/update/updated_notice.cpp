/*
 * Passes the installed version from one run of the application to the next through a small file,
 * which is consumed when read.
 */
#include "app/update/updated_notice.h"

#include "app/core/file_bytes.h"
#include "app/core/folders.h"
#include "app/core/json_store.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace fs = std::filesystem;

fs::path updated_notice_path() { return app_folders().documents_dir / ".vesk_updated"; }

void write_updated_notice(std::string_view version) { (void)write_file_atomic(updated_notice_path(), version); }

std::optional<std::string> take_updated_notice(const std::optional<std::string>& current) {
  fs::path path = updated_notice_path();
  std::optional<std::string> bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  std::error_code ec;
  // Deleted before the content is judged, so a stale or damaged notice does not come back at every
  // start.
  fs::remove(path, ec);
  if (!is_valid_utf8(*bytes)) return std::nullopt;
  std::string text = trim_unicode(*bytes);
  if (text.empty() || !current || text != *current) return std::nullopt;
  return text;
}

}  // namespace vesk
