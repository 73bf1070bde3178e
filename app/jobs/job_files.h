#pragma once
// What a cancelled job must not leave behind: the intermediate "__temp_"
// files of a pipeline and the output file an ffmpeg job had begun to write.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::jobs {

// (folder as written, stem): every name the tool derives from an
// intermediate output is the stem, or the stem followed by "." or "_".
struct TempStem {
  std::string folder;
  std::string stem;
  bool operator==(const TempStem&) const = default;
};

// (output path as written, something existed there before the job).
struct CancelOutput {
  std::string path;
  bool existed_before = false;
  bool operator==(const CancelOutput&) const = default;
};

// The stems of every argument whose file name begins with "__temp_", in
// argument order, each (folder, stem) once.
std::vector<TempStem> temp_job_stems(const std::vector<std::string>& args_list);

// Removes every file of the recorded stems; returns how many were removed.
// Folders and names that merely begin with the stem are never touched.
int remove_temp_job_files(const std::vector<TempStem>& stems);

// The output of an ffmpeg job (its last argument) and whether anything was
// there already; nullopt for other tools, standard output, the null device
// and URLs.
std::optional<CancelOutput> cancel_output_target(const std::string& binary_path,
                                                 const std::vector<std::string>& args_list);

}  // namespace vesk::jobs
