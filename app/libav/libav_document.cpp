/*
 * Turns an opened MediaInput and the frames decoded from it into JSON objects for the container, a
 * stream, a chapter and a frame. Each public function fills one object through the small helpers,
 * most of which skip a key whose value is unknown, so a missing key tells the reader that nothing
 * is known. Stream objects combine the container's codec parameters with the opened decoder, which
 * may be null. No packet is read here: frames must have been decoded beforehand, and the side data
 * lists and the text forms of times and ratios come from the side data code.
 */
#include "app/libav/libav_document.h"

#include <cstdio>

#include "app/core/unicode_text.h"
#include "app/libav/libav_side_data.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vesk::libav {

namespace {

// Fields the prober leaves out when they are unknown ("N/A") are simply not
// set here: its JSON writer omits them too.

void set_text(Json& out, const char* key, const char* value) {
  // The libav name lookups return null for a value they do not know, so callers can pass a
  // lookup's result straight in.
  if (value) out[key] = value;
}

// Ticks times the time base give seconds: 180000 ticks at 1/90000 become "2.000000". Zero is a
// real time here and is written; AV_NOPTS_VALUE would otherwise come out as a huge negative
// number.
void set_time(Json& out, const char* key, std::int64_t ts, AVRational time_base) {
  if (ts != AV_NOPTS_VALUE) out[key] = seconds_text(static_cast<double>(ts) * av_q2d(time_base));
}

// Keeps the raw ticks as a number. Where it is paired with set_time, both make the same test, so
// the two keys appear or vanish together.
void set_ts(Json& out, const char* key, std::int64_t ts) {
  if (ts != AV_NOPTS_VALUE) out[key] = ts;
}

// A time or timestamp printed as a duration: a zero is unknown.
void set_duration_time(Json& out, const char* key, std::int64_t ts, AVRational time_base) {
  if (ts != 0) out[key] = seconds_text(static_cast<double>(ts) * av_q2d(time_base));
}

// Tick half of the pair with set_duration_time; the shared zero test leaves out both keys or
// neither.
void set_duration_ts(Json& out, const char* key, std::int64_t ts) {
  if (ts != 0) out[key] = ts;
}

// A null dictionary is how libav holds no tags at all; it adds no "tags" key instead of an empty
// object.
void set_tags(Json& out, const AVDictionary* tags) {
  if (!tags) return;
  Json map = Json::object();
  const AVDictionaryEntry* tag = nullptr;
  // AV_DICT_IGNORE_SUFFIX matches the key as a prefix, and handing the previous entry back resumes
  // after it, so the loop steps through the dictionary until it gets null.
  while ((tag = av_dict_get(tags, "", tag, AV_DICT_IGNORE_SUFFIX))) {
    // Tag bytes come from the file in whatever encoding its writer used, so key and value are both
    // converted before they enter the document.
    map[utf8_with_replacement(tag->key)] = utf8_with_replacement(tag->value);
  }
  out["tags"] = std::move(map);
}

// Shared by streams and frames, which differ in key order: streams put the transfer before the
// primaries, frames after them. Unspecified values are tested for explicitly because libav has
// names for those too, and set_text alone would let them through.
void set_colour(Json& out, AVColorRange range, AVColorSpace space, AVColorPrimaries primaries,
                AVColorTransferCharacteristic transfer, AVChromaLocation chroma, bool transfer_before_primaries) {
  if (range != AVCOL_RANGE_UNSPECIFIED) set_text(out, "color_range", av_color_range_name(range));
  if (space != AVCOL_SPC_UNSPECIFIED) set_text(out, "color_space", av_color_space_name(space));
  if (transfer_before_primaries) {
    if (transfer != AVCOL_TRC_UNSPECIFIED) set_text(out, "color_transfer", av_color_transfer_name(transfer));
    if (primaries != AVCOL_PRI_UNSPECIFIED) set_text(out, "color_primaries", av_color_primaries_name(primaries));
  } else {
    if (primaries != AVCOL_PRI_UNSPECIFIED) set_text(out, "color_primaries", av_color_primaries_name(primaries));
    if (transfer != AVCOL_TRC_UNSPECIFIED) set_text(out, "color_transfer", av_color_transfer_name(transfer));
  }
  if (chroma != AVCHROMA_LOC_UNSPECIFIED) set_text(out, "chroma_location", av_chroma_location_name(chroma));
}

// Gives text such as "stereo". Both callers skip an unspecified channel order first, for which
// libav could only state the number of channels.
std::string layout_text(const AVChannelLayout& layout) {
  char text[128];
  av_channel_layout_describe(&layout, text, sizeof text);
  return text;
}

// The first letter is the field coded first, the second the field displayed first. Any other order
// gives null, which set_text turns into a missing key.
const char* field_order_name(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE: return "progressive";
    case AV_FIELD_TT: return "tt";
    case AV_FIELD_BB: return "bb";
    case AV_FIELD_TB: return "tb";
    case AV_FIELD_BT: return "bt";
    default: return nullptr;
  }
}

// Draws on the codec parameters, which are there for each stream, and on the decoder, which is
// null when none was found for the codec. Without a decoder the coded size, the caption and grain
// flags and "refs" are left out.
void set_video_fields(Json& s, const MediaInput& input, AVStream& stream, const AVCodecContext* dec) {
  const AVCodecParameters& par = *stream.codecpar;
  s["width"] = par.width;
  s["height"] = par.height;
  if (dec) {
    s["coded_width"] = dec->coded_width;
    s["coded_height"] = dec->coded_height;
    s["closed_captions"] = (dec->properties & FF_CODEC_PROPERTY_CLOSED_CAPTIONS) ? 1 : 0;
    s["film_grain"] = (dec->properties & FF_CODEC_PROPERTY_FILM_GRAIN) ? 1 : 0;
  }
  // A count of frames and not a flag: it is the reordering delay, so it can be above 1.
  s["has_b_frames"] = par.video_delay;
  // There is no frame to consult at this point, so the guess rests on the stream and its codec
  // parameters. A zero numerator means unknown and drops both aspect keys.
  AVRational sar = av_guess_sample_aspect_ratio(input.format(), &stream, nullptr);
  if (sar.num) {
    s["sample_aspect_ratio"] = ratio_text(sar, ':');
    AVRational dar{0, 1};
    // Display ratio is width times sar over height, reduced: 720x576 with 16:15 gives 11520:8640,
    // so "4:3". The casts keep the products from overflowing int, and the last argument caps both
    // reduced terms.
    av_reduce(&dar.num, &dar.den, static_cast<std::int64_t>(par.width) * sar.num,
              static_cast<std::int64_t>(par.height) * sar.den, std::int64_t{1024} * 1024);
    s["display_aspect_ratio"] = ratio_text(dar, ':');
  }
  set_text(s, "pix_fmt", av_get_pix_fmt_name(static_cast<AVPixelFormat>(par.format)));
  s["level"] = par.level;
  set_colour(s, par.color_range, par.color_space, par.color_primaries, par.color_trc, par.chroma_location, true);
  set_text(s, "field_order", field_order_name(par.field_order));
  if (dec) s["refs"] = dec->refs;
}

void set_audio_fields(Json& s, const AVCodecParameters& par) {
  set_text(s, "sample_fmt", av_get_sample_fmt_name(static_cast<AVSampleFormat>(par.format)));
  // Rates and sizes go out as text while counts such as "channels" are numbers, so a reader has to
  // expect both kinds.
  s["sample_rate"] = std::to_string(par.sample_rate);
  s["channels"] = par.ch_layout.nb_channels;
  if (par.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) s["channel_layout"] = layout_text(par.ch_layout);
  // Zero for codecs without a fixed sample size, such as AAC; 16 for 16-bit PCM.
  s["bits_per_sample"] = av_get_bits_per_sample(par.codec_id);
}

// The names come from the codec id's descriptor and not from a decoder, so they are present even
// for a codec this build cannot decode.
void set_codec_names(Json& s, const AVCodecParameters& par) {
  if (const AVCodecDescriptor* cd = avcodec_descriptor_get(par.codec_id)) {
    s["codec_name"] = cd->name;
    s["codec_long_name"] = cd->long_name ? cd->long_name : "unknown";
  }
  // A profile that has a number but no name is written as its digits; only an unknown one is left
  // out.
  if (const char* profile = avcodec_profile_name(par.codec_id, par.profile)) {
    s["profile"] = profile;
  } else if (par.profile != FF_PROFILE_UNKNOWN) {
    s["profile"] = std::to_string(par.profile);
  }
  set_text(s, "codec_type", av_get_media_type_string(par.codec_type));
  char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
  // The tag's lowest byte is its first character: 0x31637661 reads "avc1" here and "0x31637661" in
  // "codec_tag".
  s["codec_tag_string"] = av_fourcc_make_string(tag, par.codec_tag);
  char hex[16];
  // Four digits are a minimum: a zero tag gives "0x0000", and the longest, eight digits, still
  // fits the buffer with its prefix and terminator.
  std::snprintf(hex, sizeof hex, "0x%04x", par.codec_tag);
  s["codec_tag"] = hex;
}

// The decoder's exported private values ("is_avc", "nal_length_size"...).
void set_exported_options(Json& s, const AVCodecContext* dec) {
  // The av_opt functions expect a struct that begins with an AVClass pointer, so private data may
  // be walked only when the codec declares a priv_class.
  if (!dec || !dec->codec->priv_class || !dec->priv_data) return;
  const AVOption* option = nullptr;
  while ((option = av_opt_next(dec->priv_data, option))) {
    if (!(option->flags & AV_OPT_FLAG_EXPORT)) continue;
    std::uint8_t* value = nullptr;
    // av_opt_get hands over an allocated string, which has to be freed here once it is stored. An
    // option that cannot be read is skipped.
    if (av_opt_get(dec->priv_data, option->name, 0, &value) >= 0) {
      s[option->name] = reinterpret_cast<const char*>(value);
      av_free(value);
    }
  }
}

// Writes a 0 or 1 for each listed flag, set or not, so the object has the same keys for every
// stream. A value of 0x41 sets "default" and "forced" to 1 and the rest to 0; a bit missing from
// the table leaves no trace.
void set_disposition(Json& s, int disposition) {
  static constexpr std::pair<int, const char*> kFlags[] = {
      {AV_DISPOSITION_DEFAULT, "default"},
      {AV_DISPOSITION_DUB, "dub"},
      {AV_DISPOSITION_ORIGINAL, "original"},
      {AV_DISPOSITION_COMMENT, "comment"},
      {AV_DISPOSITION_LYRICS, "lyrics"},
      {AV_DISPOSITION_KARAOKE, "karaoke"},
      {AV_DISPOSITION_FORCED, "forced"},
      {AV_DISPOSITION_HEARING_IMPAIRED, "hearing_impaired"},
      {AV_DISPOSITION_VISUAL_IMPAIRED, "visual_impaired"},
      {AV_DISPOSITION_CLEAN_EFFECTS, "clean_effects"},
      {AV_DISPOSITION_ATTACHED_PIC, "attached_pic"},
      {AV_DISPOSITION_TIMED_THUMBNAILS, "timed_thumbnails"},
      {AV_DISPOSITION_CAPTIONS, "captions"},
      {AV_DISPOSITION_DESCRIPTIONS, "descriptions"},
      {AV_DISPOSITION_METADATA, "metadata"},
      {AV_DISPOSITION_DEPENDENT, "dependent"},
      {AV_DISPOSITION_STILL_IMAGE, "still_image"},
  };
  Json map = Json::object();
  for (const auto& [flag, name] : kFlags) map[name] = (disposition & flag) ? 1 : 0;
  s["disposition"] = std::move(map);
}

}  // namespace

// The name is passed in and not taken from the context, whose URL carries the "file:" prefix
// MediaInput adds. "duration" and "bit_rate" may be replaced afterwards by mend_declared_duration.
Json format_json(const MediaInput& input, const std::filesystem::path& shown_name) {
  const AVFormatContext& fmt = *input.format();
  Json f = Json::object();
  f["filename"] = utf8_with_replacement(shown_name.string());
  f["nb_streams"] = fmt.nb_streams;
  f["nb_programs"] = fmt.nb_programs;
  f["format_name"] = fmt.iformat->name;
  if (fmt.iformat->long_name) f["format_long_name"] = fmt.iformat->long_name;
  // Container times count microseconds, unlike stream times, which have a time base of their own:
  // 90500000 becomes "90.500000".
  set_time(f, "start_time", fmt.start_time, AV_TIME_BASE_Q);
  set_time(f, "duration", fmt.duration, AV_TIME_BASE_Q);
  // A demuxer without an I/O context and a size that cannot be told both end up negative and drop
  // the key; an empty file still gets "0".
  std::int64_t size = fmt.pb ? avio_size(fmt.pb) : -1;
  if (size >= 0) f["size"] = std::to_string(size);
  if (fmt.bit_rate > 0) f["bit_rate"] = std::to_string(fmt.bit_rate);
  f["probe_score"] = fmt.probe_score;
  set_tags(f, fmt.metadata);
  return f;
}

// The index must be below nb_streams: the array access is unchecked, and frames_read throws when
// out of range.
Json stream_json(const MediaInput& input, unsigned index) {
  AVStream& stream = *input.format()->streams[index];
  const AVCodecParameters& par = *stream.codecpar;
  const AVCodecContext* dec = input.decoder(index);
  Json s = Json::object();
  s["index"] = stream.index;
  set_codec_names(s, par);
  if (par.codec_type == AVMEDIA_TYPE_VIDEO) {
    set_video_fields(s, input, stream, dec);
  } else if (par.codec_type == AVMEDIA_TYPE_AUDIO) {
    set_audio_fields(s, par);
  } else if (par.codec_type == AVMEDIA_TYPE_SUBTITLE) {
    // Text subtitles have no picture size, so a zero is left out here, whereas video writes its
    // size regardless.
    if (par.width) s["width"] = par.width;
    if (par.height) s["height"] = par.height;
  }
  set_exported_options(s, dec);
  // Set by containers whose stream ids carry meaning, such as the PID in MPEG-TS: 256 becomes
  // "0x100".
  if (input.format()->iformat->flags & AVFMT_SHOW_IDS) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(stream.id));
    s["id"] = id;
  }
  // Written even when unknown: ratio_text does not divide, so an unset rate simply reads "0/0".
  s["r_frame_rate"] = ratio_text(stream.r_frame_rate, '/');
  s["avg_frame_rate"] = ratio_text(stream.avg_frame_rate, '/');
  s["time_base"] = ratio_text(stream.time_base, '/');
  set_ts(s, "start_pts", stream.start_time);
  set_time(s, "start_time", stream.start_time, stream.time_base);
  set_ts(s, "duration_ts", stream.duration);
  set_time(s, "duration", stream.duration, stream.time_base);
  if (par.bit_rate > 0) s["bit_rate"] = std::to_string(par.bit_rate);
  if (dec && dec->rc_max_rate > 0) s["max_bit_rate"] = std::to_string(dec->rc_max_rate);
  if (dec && dec->bits_per_raw_sample > 0) s["bits_per_raw_sample"] = std::to_string(dec->bits_per_raw_sample);
  if (stream.nb_frames) s["nb_frames"] = std::to_string(stream.nb_frames);
  // Counts what this MediaInput has decoded so far, so the key shows only if decode_first_packet
  // ran before this call and gave frames for the stream.
  if (auto read = input.frames_read(index)) s["nb_read_frames"] = std::to_string(read);
  if (par.extradata_size > 0) s["extradata_size"] = par.extradata_size;
  set_disposition(s, stream.disposition);
  set_tags(s, stream.metadata);
  // The parameters go along because the bounds of a tiled spherical picture depend on its width
  // and height.
  if (stream.nb_side_data) s["side_data_list"] = stream_side_data_json(par, stream.side_data, stream.nb_side_data);
  return s;
}

// Raw start and end are written unconditionally, while their times in seconds drop out for
// AV_NOPTS_VALUE. With a time base of 1/1000, a start of 90500 gives "90.500000".
Json chapter_json(const AVChapter& chapter) {
  Json c = Json::object();
  c["id"] = chapter.id;
  c["time_base"] = ratio_text(chapter.time_base, '/');
  c["start"] = chapter.start;
  set_time(c, "start_time", chapter.start, chapter.time_base);
  c["end"] = chapter.end;
  set_time(c, "end_time", chapter.end, chapter.time_base);
  set_tags(c, chapter.metadata);
  return c;
}

// Gives nullopt only when the frame's side data cannot be written; first_frames then abandons its
// whole list.
std::optional<Json> frame_json(const MediaInput& input, const DecodedFrame& decoded) {
  AVStream& stream = *input.format()->streams[decoded.stream_index];
  const AVFrame& frame = *decoded.frame;
  AVRational tb = stream.time_base;
  Json f = Json::object();
  set_text(f, "media_type", av_get_media_type_string(stream.codecpar->codec_type));
  f["stream_index"] = stream.index;
  f["key_frame"] = frame.key_frame;
  set_ts(f, "pts", frame.pts);
  set_time(f, "pts_time", frame.pts, tb);
  set_ts(f, "pkt_dts", frame.pkt_dts);
  set_time(f, "pkt_dts_time", frame.pkt_dts, tb);
  // libav's own estimate from the packet's timestamps, so it can be present where "pts" is
  // missing.
  set_ts(f, "best_effort_timestamp", frame.best_effort_timestamp);
  set_time(f, "best_effort_timestamp_time", frame.best_effort_timestamp, tb);
  set_duration_ts(f, "pkt_duration", frame.pkt_duration);
  set_duration_time(f, "pkt_duration_time", frame.pkt_duration, tb);
  // Unknown is -1 for position and size alike, so a packet at offset 0 keeps its key.
  if (frame.pkt_pos != -1) f["pkt_pos"] = std::to_string(frame.pkt_pos);
  if (frame.pkt_size != -1) f["pkt_size"] = std::to_string(frame.pkt_size);
  if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    f["width"] = frame.width;
    f["height"] = frame.height;
    set_text(f, "pix_fmt", av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format)));
    // Passing the frame lets its own ratio count when the container states none. The const_cast
    // only satisfies a signature that takes a non-const pointer.
    AVRational sar = av_guess_sample_aspect_ratio(input.format(), &stream, const_cast<AVFrame*>(&frame));
    if (sar.num) f["sample_aspect_ratio"] = ratio_text(sar, ':');
    // The lookup returns one character, such as I, P or B, hence the string of length one.
    f["pict_type"] = std::string(1, av_get_picture_type_char(frame.pict_type));
    f["coded_picture_number"] = frame.coded_picture_number;
    f["display_picture_number"] = frame.display_picture_number;
    f["interlaced_frame"] = frame.interlaced_frame;
    f["top_field_first"] = frame.top_field_first;
    f["repeat_pict"] = frame.repeat_pict;
    set_colour(f, frame.color_range, frame.colorspace, frame.color_primaries, frame.color_trc, frame.chroma_location,
               false);
  } else if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    set_text(f, "sample_fmt", av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame.format)));
    f["nb_samples"] = frame.nb_samples;
    f["channels"] = frame.ch_layout.nb_channels;
    if (frame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) f["channel_layout"] = layout_text(frame.ch_layout);
  }
  set_tags(f, frame.metadata);
  if (frame.nb_side_data) {
    auto side = frame_side_data_json(frame);
    if (!side) return std::nullopt;
    f["side_data_list"] = std::move(*side);
  }
  return f;
}

}  // namespace vesk::libav
