/*
 * Saves and loads whole page documents through the JSON store, wrapping the outcome in a reply
 * object.
 */
#include "app/core/page_documents.h"

#include "app/core/json_forms.h"
#include "app/core/json_store.h"
#include "app/core/result.h"

namespace vesk {

Json save_page_document(const std::filesystem::path& file, const Json& document) {
  // A string is taken as JSON text, not as a string value: "[1]" stores an array.
  WriteResult written = document.is_string() ? write_json_text_safe(file, document.get_ref<const std::string&>())
                                             : write_json_file_safe(file, document);
  return written.ok ? ok_result() : error_result(written.error);
}

Json load_page_document(const std::filesystem::path& file) {
  return Json{{"ok", true}, {"data", to_page_json(read_json_file_safe(file, Json::object()))}};
}

}  // namespace vesk
