#pragma once
// Private temporary files: secrets (cookie jars, copies of cookie databases)
// and files that a tool writes back under a name we chose. Each lives in a
// fresh folder made by mkdtemp (mode 0700) under the system temporary folder,
// and each file is created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, mode
// 0600), so no other user can read it or plant a link in its place.
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

// `digits` random lower-case hexadecimal digits (OpenSSL's generator), for
// names nobody can guess. Throws std::runtime_error when the generator fails.
std::string random_hex_digits(std::size_t digits);

// Run folders of this user under `temp_dir` ("vesk_...<pid>-XXXXXX", made by
// PrivateTempDir) whose process no longer runs are removed with what they
// hold: a run that was killed leaves its cookie jars behind. Folders of
// other users, of live processes, and anything else are left alone.
// Returns how many were removed; never throws.
int remove_stale_run_folders(const std::filesystem::path& temp_dir);

class PrivateTempDir {
 public:
  // "<system temp>/<prefix><pid>-XXXXXX", mode 0700; the process id lets a
  // later start remove what a killed run left (remove_stale_run_folders).
  // Throws std::filesystem::filesystem_error.
  explicit PrivateTempDir(std::string_view prefix = "vesk_");
  // "<parent>/<prefix>XXXXXX", mode 0700: on the parent's file system, so
  // what is made inside can be renamed out of it in one step.
  PrivateTempDir(const std::filesystem::path& parent, std::string_view prefix);
  // Removes the folder with everything in it; never throws.
  ~PrivateTempDir();
  PrivateTempDir(PrivateTempDir&& other) noexcept;
  PrivateTempDir& operator=(PrivateTempDir&& other) noexcept;
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Creates `name` inside the folder, exclusively and owner-only, holding
  // `bytes`. Throws std::filesystem::filesystem_error (nothing is left
  // behind on failure).
  std::filesystem::path write_file(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vesk
