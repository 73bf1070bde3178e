#include "app/shell/backend.h"

#include "app/shell/page_commands.h"

namespace vesk {

std::atomic<Backend*> backend_ref{nullptr};

Backend::Backend() {
  // A gallery-dl fallback that meets a login wall reports the refused session.
  jobs.neighbours.mark_session_invalid = [this](std::optional<std::string_view> service, std::string_view auth_source,
                                                std::optional<std::string_view> cookies_txt) {
    mark_session_invalid(service, auth_source, cookies_txt);
  };
  install_update_defaults(*this);
}

}  // namespace vesk
