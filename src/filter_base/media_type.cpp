/*
 * Gives AM_MEDIA_TYPE the behaviour of a value: a MediaType owns its format block in COM task
 * memory, copies it deeply and frees it when destroyed. Ownership is handed on by taking the
 * fields and leaving the source empty, so a block has one owner at a time. The functions after the
 * class read an audio format out of several kinds of block and build PCM types and channel masks.
 */
#include "filter_base/media_type.h"

#include <algorithm>
#include <new>
#include <utility>

namespace tarvo {
namespace {

// The state of a default or moved-from type. Its null pointers leave the destructor nothing to
// release.
constexpr AM_MEDIA_TYPE kEmpty = {.majortype = {},
                                  .subtype = {},
                                  .bFixedSizeSamples = TRUE,
                                  .bTemporalCompression = FALSE,
                                  .lSampleSize = 1,
                                  .formattype = {},
                                  .pUnk = nullptr,
                                  .cbFormat = 0,
                                  .pbFormat = nullptr};

// Throws instead of returning null, so callers need no check.
void* TaskAllocate(size_t bytes) {
  void* memory = CoTaskMemAlloc(bytes);
  if (!memory) throw std::bad_alloc();
  return memory;
}

AM_MEDIA_TYPE TakeFields(AM_MEDIA_TYPE& type) { return std::exchange(type, kEmpty); }

}  // namespace

MediaType::MediaType() : AM_MEDIA_TYPE(kEmpty) {}

MediaType::MediaType(const GUID& major, const GUID& sub) : MediaType() {
  majortype = major;
  subtype = sub;
}

MediaType::MediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE(other) {
  pUnk = nullptr;  // Documented as unused.
  // The base copy has just duplicated the other's pointer. Without this, SetFormat would free a
  // block that belongs to `other`.
  pbFormat = nullptr;
  SetFormat(other.formattype,
            std::as_bytes(std::span(other.pbFormat, other.pbFormat ? other.cbFormat : 0)));
}

MediaType::MediaType(const MediaType& other)
    : MediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}

MediaType::MediaType(MediaType&& other) noexcept : AM_MEDIA_TYPE(TakeFields(other)) {}

// The argument is already a copy or a moved value, so a failed allocation happens before this
// object is touched. The old contents leave with `other`.
MediaType& MediaType::operator=(MediaType other) noexcept {
  // Swapped as the base struct, whose assignment is plain; swapping as MediaType would call this
  // operator again.
  std::swap<AM_MEDIA_TYPE>(*this, other);
  return *this;
}

MediaType::~MediaType() {
  CoTaskMemFree(pbFormat);
  if (pUnk) pUnk->Release();
}

// Takes over the format block and frees the struct around it. Null gives an empty type.
MediaType MediaType::Adopt(AM_MEDIA_TYPE* allocated) {
  MediaType type;
  if (allocated) *type.Receive() = *allocated;
  CoTaskMemFree(allocated);
  return type;
}

// For use as an out parameter: the old block is freed first, so the callee may overwrite the
// fields without a leak.
AM_MEDIA_TYPE* MediaType::Receive() {
  *this = MediaType();
  return this;
}

// Whatever `out` held is overwritten and not freed. The caller then owns the new block.
void MediaType::CopyTo(AM_MEDIA_TYPE* out) const {
  MediaType copy(*this);
  *out = TakeFields(copy);
}

AM_MEDIA_TYPE* MediaType::AllocateCopy() const {
  MediaType copy(*this);
  // The memory is obtained before the fields are taken, so if that throws, `copy` still owns its
  // block and frees it. The caller must free both the struct and its block.
  return new (TaskAllocate(sizeof(AM_MEDIA_TYPE))) AM_MEDIA_TYPE(TakeFields(copy));
}

std::span<const std::byte> MediaType::format() const {
  // A null block reads as empty even when cbFormat says otherwise.
  return std::as_bytes(std::span(pbFormat, pbFormat ? cbFormat : 0));
}

void MediaType::SetFormat(const GUID& format_type, std::span<const std::byte> block) {
  SetFormatBlock(format_type, block, {});
}

void MediaType::SetFormatBlock(const GUID& format_type, std::span<const std::byte> head,
                               std::span<const std::byte> tail) {
  // The pieces may lie in the old block, so that goes last.
  const size_t size = head.size() + tail.size();
  // Allocated before any field changes, so a throw leaves the type as it was. Two empty pieces
  // give a null block.
  auto* block = size ? static_cast<std::byte*>(TaskAllocate(size)) : nullptr;
  // The inner copy returns the end of what it wrote, which is where the tail begins.
  std::ranges::copy(tail, std::ranges::copy(head, block).out);
  CoTaskMemFree(std::exchange(pbFormat, reinterpret_cast<BYTE*>(block)));
  cbFormat = static_cast<ULONG>(size);
  formattype = format_type;
}

const WAVEFORMATEX* MediaType::wave_format() const {
  return formattype == FORMAT_WaveFormatEx ? FormatAs<WAVEFORMATEX>() : nullptr;
}

std::span<const std::byte> MediaType::wave_extra() const {
  const WAVEFORMATEX* wave = wave_format();
  if (!wave) return {};
  const auto rest = format().subspan(sizeof(WAVEFORMATEX));
  // The block and its cbSize may disagree, and the smaller wins: 4 bytes after the header with a
  // cbSize of 10 give 4.
  return rest.first(std::min<size_t>(rest.size(), wave->cbSize));
}

void MediaType::SetSampleSize(ULONG bytes) {
  // Zero stands for samples of varying size.
  bFixedSizeSamples = bytes != 0;
  lSampleSize = bytes;
}

bool MediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || formattype == GUID_NULL;
}

// GUID_NULL in the pattern matches anything. The format blocks are compared only when the pattern
// names a format type.
bool MediaType::MatchesPartial(const MediaType& pattern) const {
  if (pattern.majortype != GUID_NULL && pattern.majortype != majortype) return false;
  if (pattern.subtype != GUID_NULL && pattern.subtype != subtype) return false;
  return pattern.formattype == GUID_NULL ||
         (pattern.formattype == formattype && std::ranges::equal(pattern.format(), format()));
}

// Sample size and the two flags are left out, so types that differ only in those are equal.
bool MediaType::operator==(const MediaType& other) const {
  return majortype == other.majortype && subtype == other.subtype &&
         formattype == other.formattype && std::ranges::equal(format(), other.format());
}

std::optional<WAVEFORMATEX> AudioFormatOf(const MediaType& type) {
  if (const WAVEFORMATEX* wave = type.wave_format()) return *wave;
  // Fields not named here, such as the format tag and block alignment, stay zero. A bit rate of
  // 128000 gives 16000 bytes per second, and a negative one, the default in VorbisFormat, gives 0.
  const auto made = [](uint32_t channels, uint32_t sample_rate, uint32_t bits, int32_t bit_rate) {
    return WAVEFORMATEX{.nChannels = static_cast<WORD>(channels),
                        .nSamplesPerSec = sample_rate,
                        .nAvgBytesPerSec = static_cast<DWORD>(std::max(bit_rate, 0) / 8),
                        .wBitsPerSample = static_cast<WORD>(bits)};
  };
  if (type.formattype == kFormatVorbis2) {
    if (const auto* vorbis = type.FormatAs<VorbisFormat2>()) {
      return made(vorbis->channels, vorbis->sample_rate, vorbis->bits_per_sample, 0);
    }
  }
  if (type.formattype == kFormatVorbis) {
    if (const auto* vorbis = type.FormatAs<VorbisFormat>()) {
      // VorbisFormat has no field for bit depth, so 16 is reported.
      return made(vorbis->channels, vorbis->sample_rate, 16, vorbis->average_bitrate);
    }
  }
  return std::nullopt;
}

MediaType MakeAudioType(WAVEFORMATEX format, std::span<const std::byte> extra) {
  MediaType type(MEDIATYPE_Audio, SubtypeFromTag(format.wFormatTag));
  // Set from `extra` whatever the caller had put there, so that the header matches the bytes that
  // follow it.
  format.cbSize = static_cast<WORD>(extra.size());
  type.SetFormat(FORMAT_WaveFormatEx, format, extra);
  type.SetSampleSize(format.nBlockAlign);
  return type;
}

WAVEFORMATEX MakePcmFormat(int sample_rate, int channels, int bits) {
  // Two channels of 16 bits make 4 bytes per frame, and at 44100 Hz 176400 bytes per second.
  const auto block_align = static_cast<WORD>(channels * bits / 8);
  return {.wFormatTag = WAVE_FORMAT_PCM,
          .nChannels = static_cast<WORD>(channels),
          .nSamplesPerSec = static_cast<DWORD>(sample_rate),
          .nAvgBytesPerSec = static_cast<DWORD>(sample_rate) * block_align,
          .nBlockAlign = block_align,
          .wBitsPerSample = static_cast<WORD>(bits),
          .cbSize = 0};
}

MediaType MakePcmType(int sample_rate, int channels, int bits) {
  return MakeAudioType(MakePcmFormat(sample_rate, channels, bits));
}

MediaType MakeExtensiblePcmType(int sample_rate, int channels, int bits, DWORD channel_mask) {
  WAVEFORMATEXTENSIBLE format = {.Format = MakePcmFormat(sample_rate, channels, bits),
                                 .Samples = {.wValidBitsPerSample = static_cast<WORD>(bits)},
                                 .dwChannelMask = channel_mask,
                                 .SubFormat = MEDIASUBTYPE_PCM};
  // Built while the tag is still plain PCM, because the subtype is derived from the tag. Only the
  // format block is replaced afterwards.
  MediaType type = MakeAudioType(format.Format);
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // The bytes beyond the basic header: 40 - 18 = 22.
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  type.SetFormat(FORMAT_WaveFormatEx, format);
  return type;
}

DWORD DefaultChannelMask(int channels) {
  // Indexed by channel count, with one bit set per channel: 2 gives 0x3 and 6 gives 0x3F. Counts
  // of 0 and 7, and those outside the table, give 0.
  constexpr DWORD kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0, 0x63F};
  return channels >= 0 && channels < std::ssize(kMasks) ? kMasks[channels] : 0;
}

}  // namespace tarvo
