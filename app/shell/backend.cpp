#include "app/shell/backend.h"

namespace vesk {

std::atomic<Backend*> _BACKEND_REF{nullptr};

}  // namespace vesk
