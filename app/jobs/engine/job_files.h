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

// Removes what yt-dlp keeps of an unfinished download of `destination`: its
// ".part" file, the ".ytdl" resume note and the ".part-Frag<N>" fragments
// (regular files only; links and every other name are left alone). Returns
// how many were removed.
int remove_partial_download_files(const std::string& destination);

// The files an ffmpeg argument list writes, in order: every argument that
// is neither an option, an option's value, nor an input ("-" and the null
// device and links left out). An option this list does not know as a flag
// is read as taking a value.
std::vector<std::string> ffmpeg_output_paths(const std::vector<std::string>& args_list);

// The output of an ffmpeg job (its last argument) and whether anything was
// there already; nullopt for other tools, standard output, the null device
// and URLs.
std::optional<CancelOutput> cancel_output_target(const std::string& binary_path,
                                                 const std::vector<std::string>& args_list);

}  // namespace vesk::jobs
