# The recorded-sound lab shared by the audio tests and the audio benchmarks: a private
# PulseAudio, a recorder of its output and the reading of the synthesized songs.
# Without libpulse-simple (libpulse-dev) there is no lab: the callers say what that means.
if(NOT TARGET sonovel_audio_lab)
  pkg_check_modules(SONOVEL_PULSE_SIMPLE IMPORTED_TARGET libpulse-simple)
endif()
if(NOT TARGET sonovel_audio_lab AND SONOVEL_PULSE_SIMPLE_FOUND)
  add_library(sonovel_audio_lab STATIC ${PROJECT_SOURCE_DIR}/tests/audio/private_pulse.cpp
                                       ${PROJECT_SOURCE_DIR}/tests/audio/recording.cpp)
  target_include_directories(sonovel_audio_lab PUBLIC ${PROJECT_SOURCE_DIR}/tests/audio)
  target_link_libraries(sonovel_audio_lab PUBLIC sonovel_base PkgConfig::SONOVEL_PULSE_SIMPLE)
endif()
