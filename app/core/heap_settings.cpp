#include "app/core/heap_settings.h"

#include <malloc.h>

namespace vesk {

bool return_large_blocks_to_the_system() {
  // A fixed threshold also turns off the allocator's raising of it.
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes)) == 1;
}

}  // namespace vesk
