# The media-info label functions (not the two that run ffprobe).
set(media_labels_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/info/images/exif_values.cpp
  ${CMAKE_SOURCE_DIR}/app/info/images/image_bytes.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_audio.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_colour.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_container.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_frame_rate.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_geometry.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_kinds.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_measures.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_pixel_format.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_primitives.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_rows.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_side_data.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/media_labels_values.cpp
  ${CMAKE_SOURCE_DIR}/app/info/labels/subtitle_tracks.cpp)

