// Commands and services of the start-up and shutdown sequence.
#include "app/shell/backend.h"
#include "app/shell/load_sequence.h"
#include "app/shell/page_commands.h"

namespace vesk {

void add_startup_commands(CommandRegistry& registry) {
  // The file the application was opened with, given once.
  registry.add({"get_startup_file", {}, [](Backend&, const CommandArgs&) {
                  std::optional<std::filesystem::path> file = take_startup_file();
                  return Json{{"path", file ? Json(file->string()) : Json(nullptr)}};
                }});
}

}  // namespace vesk
