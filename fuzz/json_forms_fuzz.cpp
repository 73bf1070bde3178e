// Any parsed document must serialise in all three forms without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/core/json_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  vesk::Json value = vesk::Json::parse(text, nullptr, false);
  if (value.is_discarded()) value = text;
  (void)vesk::to_page_json(value);
  (void)vesk::to_indented_json(value);
  try {
    (void)vesk::to_canonical_json(value);
  } catch (const vesk::JsonFormError&) {
  }
  return 0;
}
