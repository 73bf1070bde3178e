# The pure rebuilders of failed ffmpeg runs.
set(encoder_recovery_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/jobs/recovery/stream_copy_rule.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/recovery/gpu_fallback_rule.cpp)
