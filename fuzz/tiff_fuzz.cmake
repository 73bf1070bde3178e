set(tiff_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/info/image_bytes.cpp
  ${CMAKE_SOURCE_DIR}/app/info/raw_tiff.cpp
  ${CMAKE_SOURCE_DIR}/app/info/photo_metadata.cpp
  ${CMAKE_SOURCE_DIR}/app/info/exif_gps.cpp
  ${CMAKE_SOURCE_DIR}/app/info/exif_values.cpp
  ${CMAKE_SOURCE_DIR}/app/info/exif_tag_names.cpp
)
