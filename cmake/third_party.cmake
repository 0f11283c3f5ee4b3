# One target for each library that ./dev has built from a recipe in third_party/.

# Written by ./dev: TRPLAYER_CACHE, and <recipe>_ROOT for each recipe.
include(${CMAKE_BINARY_DIR}/locations.cmake OPTIONAL RESULT_VARIABLE locations)
if(NOT locations)
  message(FATAL_ERROR "The third-party libraries are not set up: configure through ./dev first.")
endif()

# ARCHIVES are in link order, without "lib" and ".a".
function(add_third_party name)
  cmake_parse_arguments(arg "" "" "ARCHIVES;INCLUDES;DEFINES;NEEDS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED)
  if(NOT ${name}_ROOT)
    return()
  endif()
  set(root ${${name}_ROOT})
  list(TRANSFORM arg_ARCHIVES REPLACE ".+" "${root}/lib/lib\\0.a")
  list(TRANSFORM arg_INCLUDES PREPEND ${root}/include/)
  target_include_directories(${name} INTERFACE ${root}/include ${arg_INCLUDES})
  target_compile_definitions(${name} INTERFACE ${arg_DEFINES})
  target_link_libraries(${name} INTERFACE ${arg_ARCHIVES} ${arg_NEEDS})
endfunction()

add_library(windows INTERFACE IMPORTED)
target_link_libraries(windows INTERFACE
  strmiids dmoguids mfuuid dxguid uuid ole32 oleaut32 ws2_32 winmm dsound shell32 shlwapi psapi
  gdi32 comctl32 version bcrypt)

add_third_party(boost)
add_third_party(googletest ARCHIVES gmock gtest)
add_third_party(mpg123 ARCHIVES mpg123 NEEDS windows shlwapi)
add_third_party(ogg ARCHIVES ogg)
add_third_party(vorbis ARCHIVES vorbis NEEDS ogg)
add_third_party(ebml ARCHIVES ebml DEFINES EBML_STATIC_DEFINE)
add_third_party(matroska ARCHIVES matroska DEFINES MATROSKA_STATIC_DEFINE NEEDS ebml)
add_third_party(kissfft ARCHIVES kissfft-int32_t INCLUDES kissfft DEFINES FIXED_POINT=32)
add_third_party(samplerate ARCHIVES samplerate)
add_third_party(lame ARCHIVES mp3lame)
add_third_party(ffmpeg_video ARCHIVES avcodec swscale avutil NEEDS windows bcrypt)
add_third_party(ffmpeg_audio ARCHIVES avformat avcodec swresample avutil NEEDS windows)
add_third_party(webrtc ARCHIVES webrtc_audio_processing DEFINES WEBRTC_WIN NEEDS windows winmm)
