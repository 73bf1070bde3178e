// Commands and services of the start-up and shutdown sequence.
#include "app/shell/backend.h"
#include "app/shell/load_sequence.h"

namespace vesk {

Json Backend::get_startup_file() {
  std::optional<std::filesystem::path> file = take_startup_file();
  return Json{{"path", file ? Json(file->string()) : Json(nullptr)}};
}

// No update checks yet: the loop has nothing to do.
void Backend::_auto_update_loop() {}

// No native player yet: nothing to close.
void Backend::_fermer_lecteur_natif() {}

}  // namespace vesk
