/*
 * Writes one short cue as SubRip and as ASS beside the output, then assembles the arguments of a
 * single ffmpeg run that joins them to a generated video. The order of the inputs fixes the stream
 * numbers used by the later options, so the loops must all walk the tracks in the same order.
 */
#include "tests/support/subtitle_media.h"

#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

void make_subtitled_clip(const std::filesystem::path& out, const std::vector<SubtitleSpec>& tracks,
                         const std::vector<std::filesystem::path>& attachments) {
  const auto folder = out.parent_path();
  // For "clip.mkv" the cue files are clip_cue.srt and clip_cue.ass. They stay in the folder after
  // the run.
  const auto srt = folder / (out.stem().string() + "_cue.srt");
  const auto ass = folder / (out.stem().string() + "_cue.ass");
  write_file(srt, "1\n00:00:00,000 --> 00:00:00,800\nHello\n");
  write_file(ass,
             "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
             "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
             "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: Default,"
             "DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
             "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
             "Dialogue: 0,0:00:00.00,0:00:00.80,Default,,0,0,0,,Hello\n");
  const bool matroska = out.extension() == ".mkv";
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=1"};
  // Each track opens its cue file as an input of its own, even when tracks share the file. Input 0
  // is the video, so track i is input i + 1.
  for (const auto& track : tracks) args.insert(args.end(), {"-i", (track.flags & kAssTrack ? ass : srt).string()});
  args.insert(args.end(), {"-map", "0:v"});
  // Two tracks give "-map 0:v -map 1:s -map 2:s". Without explicit maps ffmpeg would not take
  // every subtitle input.
  for (size_t i = 0; i < tracks.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i + 1) + ":s"});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast"});
  for (size_t i = 0; i < tracks.size(); ++i) {
    const auto& track = tracks[i];
    const std::string s = std::to_string(i);
    // Outside Matroska an ASS cue is converted to mov_text as well, so kAssTrack then changes only
    // the source file.
    args.insert(args.end(), {"-c:s:" + s, matroska ? (track.flags & kAssTrack ? "ass" : "srt") : "mov_text"});
    if (!track.language.empty()) args.insert(args.end(), {"-metadata:s:s:" + s, "language=" + track.language});
    if (!track.title.empty()) args.insert(args.end(), {"-metadata:s:s:" + s, "title=" + track.title});
    const bool forced = track.flags & kForcedTrack, is_default = track.flags & kDefaultTrack;
    // Flags 3 (1 + 2) give "default+forced". The "0" clears the disposition explicitly instead of
    // leaving the choice to ffmpeg.
    std::string disposition = forced && is_default ? "default+forced"
                              : forced             ? "forced"
                              : is_default         ? "default"
                                                   : "0";
    args.insert(args.end(), {"-disposition:s:" + s, disposition});
  }
  for (size_t i = 0; i < attachments.size(); ++i) {
    const auto ext = attachments[i].extension();
    const bool font = ext == ".ttf" || ext == ".otf";
    // The index after "t:" counts attachments only. The Matroska muxer needs a mimetype for each
    // of them.
    args.insert(args.end(), {"-attach", attachments[i].string(), "-metadata:s:t:" + std::to_string(i),
                             std::string("mimetype=") + (font ? "application/x-truetype-font" : "text/plain")});
  }
  ffmpeg_generate(out, args);
}

}  // namespace vesk::test
