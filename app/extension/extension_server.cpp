#include "app/extension/extension_server.h"

namespace vesk {

void _start_extension_job_server(PageChannel& /*window*/) {}

std::optional<std::vector<std::string>> _install_bridge_linux() { return std::nullopt; }

}  // namespace vesk
