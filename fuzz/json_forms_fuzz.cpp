// Any parsed document must serialise in all three forms without crashing,
// and the exact reader must accept what nlohmann's own parser accepts on
// text without NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/core/json_forms.h"
#include "app/core/json_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  vesk::Json value;
  bool exact = true;
  try {
    value = vesk::parse_json_exact(text);
  } catch (const vesk::Json::parse_error&) {
    exact = false;
    value = text;
  }
  if (text.find('\0') == std::string::npos && vesk::Json::accept(text) != exact) std::abort();
  (void)vesk::to_page_json(value);
  (void)vesk::to_indented_json(value);
  try {
    (void)vesk::to_canonical_json(value);
  } catch (const vesk::JsonFormError&) {
  }
  return 0;
}
