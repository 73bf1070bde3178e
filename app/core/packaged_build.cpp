#include "app/core/packaged_build.h"

#include <atomic>

namespace vesk {
namespace {

#ifdef VESK_PACKAGED
constexpr bool kBuiltPackaged = true;
#else
constexpr bool kBuiltPackaged = false;
#endif

// -1: the build's own flag; 0 or 1: a test's choice.
std::atomic<int> g_override{-1};

}  // namespace

bool is_packaged_build() {
  int v = g_override.load();
  return v < 0 ? kBuiltPackaged : v == 1;
}

ScopedPackagedBuild::ScopedPackagedBuild(bool packaged) : previous_(g_override.exchange(packaged ? 1 : 0)) {}

ScopedPackagedBuild::~ScopedPackagedBuild() { g_override.store(previous_); }

}  // namespace vesk
