set(site_rules_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/jobs/command_tokenizers.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/url_split.cpp)
