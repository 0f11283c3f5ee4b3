// Tells what a stream holds without building a graph. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "demux/container/media_container.h"

namespace tarvo {

struct AudioFormatFields {
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t bits_per_sample = 0;
};

struct ProbedMedia {
  int64_t duration = 0;  // 100 ns.
  int32_t bitrate = 0;   // Bits per second.
  int32_t track_count = 0;
  // Of the first track.
  GUID subtype = {};
  std::optional<AudioFormatFields> format = {};
  // The low 32 bits of each.
  int32_t data_offset = 0;
  int32_t data_length = 0;
};

// Asks each container in turn; the first that opens the stream and lists tracks answers.
std::optional<ProbedMedia> ProbeMediaContainers(std::span<const ContainerFactory> factories,
                                                ISourceStream& stream, bool strict);

// Empty unless the format block is a wave format or one of Vorbis.
std::optional<AudioFormatFields> GetAudioFormatFields(const MediaType& type);

// "mp3", "wav" and the like; "" for an unknown subtype.
const wchar_t* GetAudioFormatName(const GUID& subtype);

}  // namespace tarvo
