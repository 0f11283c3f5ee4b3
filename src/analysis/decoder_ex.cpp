/*
 * Puts the host's interface over an extractor, turning its empty results into -1 or an untouched
 * struct.
 */
#include "analysis/decoder_ex.h"

#include <cstddef>
#include <span>

namespace tarvo {

BOOL DecoderEx::Open(const wchar_t* path) { return path && extractor_.Open(path); }

BOOL DecoderEx::Seek(int64_t position) { return extractor_.Seek(position); }

int64_t DecoderEx::GetDuration() { return extractor_.GetDuration().value_or(-1); }

int32_t DecoderEx::Read(void* buffer, int32_t size) {
  // A negative size would become a huge span length; a null buffer passes only with size 0.
  if (!extractor_.IsOpen() || size < 0 || (!buffer && size > 0)) return -1;
  return extractor_.Read(std::span(static_cast<std::byte*>(buffer), size)).value_or(-1);
}

void DecoderEx::GetFormat(DecoderExFormat* format) {
  if (!format) return;
  if (const auto open = extractor_.format()) *format = *open;
}

}  // namespace tarvo
