#pragma once
// Clips with subtitle tracks, made at test time with the real ffmpeg.
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

enum SubtitleFlags : unsigned {
  kPlainTrack = 0,
  kForcedTrack = 1,
  kDefaultTrack = 2,
  kAssTrack = 4,  // an ASS track instead of the container's plain text form
};

struct SubtitleSpec {
  SubtitleSpec(std::string language = {}, std::string title = {}, unsigned flags = kPlainTrack)
      : language(std::move(language)), title(std::move(title)), flags(flags) {}
  std::string language;  // "" for no language tag
  std::string title;     // "" for no title
  unsigned flags;
};

// A one-second 160x90 clip with the given subtitle tracks, in order: SubRip
// (or ASS) in Matroska, mov_text in MP4/MOV. `attachments` are files attached
// to a Matroska clip, fonts by their .ttf/.otf name, others as text/plain.
void make_subtitled_clip(const std::filesystem::path& out, const std::vector<SubtitleSpec>& tracks,
                         const std::vector<std::filesystem::path>& attachments = {});

}  // namespace vesk::test
