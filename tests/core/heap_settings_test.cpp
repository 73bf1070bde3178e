#include "app/core/heap_settings.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace vesk {
namespace {

// A large block comes back to the system when freed, even after a larger one
// was freed first (by default that raises the size served from the heap, and
// the second block would then stay held there once freed).
TEST(HeapSettings, ALargeBlockIsMappedOnItsOwnEvenAfterALargerOneWasFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator takes no such setting";
#else
  // Bytes the allocator holds in blocks mapped each on its own.
  auto mapped_bytes = [] { return mallinfo2().hblkhd; };
  ASSERT_TRUE(return_large_blocks_to_the_system());
  void* larger = std::malloc(8 * kLargeBlockBytes);
  ASSERT_NE(larger, nullptr);
  std::memset(larger, 1, 8 * kLargeBlockBytes);
  std::free(larger);
  for (size_t size : {kLargeBlockBytes, 3 * kLargeBlockBytes}) {
    size_t before = mapped_bytes();
    void* block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, size);
    EXPECT_GE(mapped_bytes(), before + size) << size;
    std::free(block);
    EXPECT_EQ(mapped_bytes(), before) << size;
  }
  // Smaller blocks stay in the heap, as before.
  size_t before = mapped_bytes();
  void* small = std::malloc(kLargeBlockBytes / 4);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(mapped_bytes(), before);
  std::free(small);
#endif
}

}  // namespace
}  // namespace vesk
