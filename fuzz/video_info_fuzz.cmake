# The summary of an extraction, the batch's error matching and the thumbnail
# Cookie header (nothing that runs a tool or opens a connection).
set(video_info_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/info/video_info_summary.cpp
  ${CMAKE_SOURCE_DIR}/app/info/video_info_record.cpp
  ${CMAKE_SOURCE_DIR}/app/info/video_info_neighbours.cpp
  ${CMAKE_SOURCE_DIR}/app/info/video_info_cookie_header.cpp
  ${CMAKE_SOURCE_DIR}/app/info/video_info_batch_rules.cpp
  ${CMAKE_SOURCE_DIR}/app/info/media_labels_frame_rate.cpp
  ${CMAKE_SOURCE_DIR}/app/info/media_labels_primitives.cpp
  ${CMAKE_SOURCE_DIR}/app/info/media_labels_values.cpp
  ${CMAKE_SOURCE_DIR}/app/info/exif_values.cpp
  ${CMAKE_SOURCE_DIR}/app/info/image_bytes.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/gallery_rules.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/link_rules.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/playlist_entries.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/post_title.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/url_split.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/ytdlp_errors.cpp
  ${CMAKE_SOURCE_DIR}/app/sessions/cookie_jar.cpp
  ${CMAKE_SOURCE_DIR}/app/sessions/sessions_index_reader.cpp
  ${CMAKE_SOURCE_DIR}/platform/plateforme_identite.cpp
  ${CMAKE_SOURCE_DIR}/platform/plateforme_identite_secrets.cpp
  ${CMAKE_SOURCE_DIR}/platform/plateforme_process.cpp)
