#pragma once

#include <dshow.h>
#include <mmreg.h>

#include <cstddef>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>

#include "filter_base/media_subtypes.h"

namespace tarvo {

template <typename T>
concept FormatHeader = std::is_trivially_copyable_v<T> && !std::ranges::range<T>;

// An AM_MEDIA_TYPE that owns its format block: a value, usable wherever DirectShow reads one.
class MediaType : public AM_MEDIA_TYPE {
 public:
  MediaType();  // All wildcards.
  MediaType(const GUID& major, const GUID& sub);
  explicit MediaType(const AM_MEDIA_TYPE& other);
  MediaType(const MediaType& other);
  MediaType(MediaType&& other) noexcept;
  MediaType& operator=(MediaType other) noexcept;
  ~MediaType();

  // Takes over a type from the task allocator, as IEnumMediaTypes::Next and
  // IMediaSample::GetMediaType hand them out.
  static MediaType Adopt(AM_MEDIA_TYPE* allocated);

  // Empties the type, to be filled by a call such as IPin::ConnectionMediaType.
  AM_MEDIA_TYPE* Receive();
  // Copies for a COM caller, who frees them. CopyTo does not free what `out` held.
  void CopyTo(AM_MEDIA_TYPE* out) const;
  AM_MEDIA_TYPE* AllocateCopy() const;

  std::span<const std::byte> format() const;
  void SetFormat(const GUID& format_type, std::span<const std::byte> block);
  // The block is `header` followed by `extra`.
  template <FormatHeader Header>
  void SetFormat(const GUID& format_type, const Header& header,
                 std::span<const std::byte> extra = {}) {
    SetFormatBlock(format_type, std::as_bytes(std::span(&header, 1)), extra);
  }

  // The front of the format block, or null when the block is too short.
  template <typename Header>
  const Header* FormatAs() const {
    return format().size() >= sizeof(Header) ? reinterpret_cast<const Header*>(pbFormat) : nullptr;
  }
  template <typename Header>
  Header* FormatAs() {
    return format().size() >= sizeof(Header) ? reinterpret_cast<Header*>(pbFormat) : nullptr;
  }

  // Null unless the format type is FORMAT_WaveFormatEx and the block holds a whole WAVEFORMATEX.
  const WAVEFORMATEX* wave_format() const;
  // The bytes that follow the WAVEFORMATEX: cbSize of them, or as many as the block has.
  std::span<const std::byte> wave_extra() const;

  void SetSampleSize(ULONG bytes);  // 0 means variable.
  void SetVariableSize() { bFixedSizeSamples = FALSE; }

  bool IsPartiallySpecified() const;
  // Compares with a type in which GUID_NULL stands for anything.
  bool MatchesPartial(const MediaType& pattern) const;
  // Compares major type, subtype, format type and format block.
  bool operator==(const MediaType& other) const;

 private:
  void SetFormatBlock(const GUID& format_type, std::span<const std::byte> head,
                      std::span<const std::byte> tail);
};

// The sound that an audio type describes, as a WAVEFORMATEX: its own, or one made from a Vorbis
// block, whose tag is 0 and which tells no bit rate. Nothing for other format types.
std::optional<WAVEFORMATEX> AudioFormatOf(const MediaType& type);
// An audio type whose subtype follows from the format tag; cbSize becomes the size of `extra`.
MediaType MakeAudioType(WAVEFORMATEX format, std::span<const std::byte> extra = {});
// Integer PCM described by a plain WAVEFORMATEX.
WAVEFORMATEX MakePcmFormat(int sample_rate, int channels, int bits);
MediaType MakePcmType(int sample_rate, int channels, int bits);
// Integer PCM described by a WAVEFORMATEXTENSIBLE.
MediaType MakeExtensiblePcmType(int sample_rate, int channels, int bits, DWORD channel_mask);
// The customary speaker positions of 1 to 6 and of 8 channels; 0 for other counts.
DWORD DefaultChannelMask(int channels);

}  // namespace tarvo
