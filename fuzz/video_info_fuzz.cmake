# The summary of an extraction, the batch's error matching and the thumbnail
# Cookie header (nothing that runs a tool or opens a connection).
set(video_info_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/info/online/video_info_summary.cpp
  ${CMAKE_SOURCE_DIR}/app/info/online/video_info_record.cpp
  ${CMAKE_SOURCE_DIR}/app/info/online/video_info_neighbours.cpp
  ${CMAKE_SOURCE_DIR}/app/info/online/video_info_cookie_header.cpp
  ${CMAKE_SOURCE_DIR}/app/info/online/video_info_batch_rules.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_frame_rate.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_primitives.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_values.cpp
  ${CMAKE_SOURCE_DIR}/app/info/images/exif_values.cpp
  ${CMAKE_SOURCE_DIR}/app/info/images/image_bytes.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/cookie_jar.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/gallery_rules.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/link_rules.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/playlist_entries.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/post_title.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/url_split.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/ytdlp_errors.cpp)
