#include "app/extension/extension_server.h"

namespace vesk {

void start_extension_job_server(PageChannel& /*window*/) {}

std::optional<std::vector<std::string>> install_bridge_linux() { return std::nullopt; }

}  // namespace vesk
