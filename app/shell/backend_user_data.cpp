// Page commands of the user's data: settings, presets, history, the last
// command lines run and file utilities. Thin wrappers over app/core.
#include "app/shell/backend.h"

namespace vesk {

Json Backend::get_last_run_commands() { return _run_commands.read(); }

}  // namespace vesk
