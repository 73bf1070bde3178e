#pragma once
// Whether this program is the packaged (AppImage) build, as opposed to a build
// from source. Fixed at build time by VESK_PACKAGED; tests of the packaged
// paths switch it for their own scope with ScopedPackagedBuild.
namespace vesk {

bool is_packaged_build();

class ScopedPackagedBuild {
 public:
  explicit ScopedPackagedBuild(bool packaged);
  ~ScopedPackagedBuild();
  ScopedPackagedBuild(const ScopedPackagedBuild&) = delete;
  ScopedPackagedBuild& operator=(const ScopedPackagedBuild&) = delete;

 private:
  int previous_;
};

}  // namespace vesk
