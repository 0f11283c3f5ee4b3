/*
 * Plays the host's side in tests: HostStream feeds the library bytes from memory, and PcmTap
 * records the sound that the library passes to its processor. HostStream keeps its position and
 * abort flag in atomics, while PcmTap guards its state with one mutex. A test takes a copy with
 * sound() and turns it into samples with Samples16() or ToSound().
 */
#include "support/host_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/rig.h"

namespace tarvo::test {

base::ComPtr<HostStream> HostStream::FromFile(const std::filesystem::path& path) {
  return MakeHostObject<HostStream>(ReadText(path));
}

HRESULT HostStream::Abort() {
  aborted_ = true;
  return S_OK;
}

HRESULT HostStream::Resume() {
  aborted_ = false;
  return S_OK;
}

HRESULT HostStream::GetLength(int64_t* length) {
  *length = std::ssize(bytes_);
  return S_OK;
}

HRESULT HostStream::GetPosition(int64_t* position) {
  *position = position_;
  return S_OK;
}

HRESULT HostStream::IsEndOfStream(bool* at_end) {
  *at_end = position_ >= std::ssize(bytes_);
  return S_OK;
}

// A short read still delivers its bytes and moves on, but returns E_FAIL: with 10 bytes, position
// 8 and count 4, it copies 2, reports 2 and ends at 10.
HRESULT HostStream::Read(void* buffer, int32_t count, uint32_t* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  if (aborted_) return S_FALSE;
  const auto taken = static_cast<uint32_t>(
      bytes_.copy(static_cast<char*>(buffer), std::max(count, 0), static_cast<size_t>(position_)));
  position_ += taken;
  if (bytes_read) *bytes_read = taken;
  return std::cmp_equal(taken, count) ? S_OK : E_FAIL;
}

HRESULT HostStream::Seek(int64_t position) {
  // The end itself is a valid position. Read relies on this range, as std::string::copy throws for
  // a position past the end.
  if (position < 0 || position > std::ssize(bytes_)) return E_FAIL;
  position_ = position;
  return S_OK;
}

std::vector<int16_t> TappedSound::Samples16() const {
  EXPECT_EQ(bits, 16);
  std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
  return samples;
}

Sound TappedSound::ToSound() const { return Sound::FromPcm16(Samples16(), sample_rate, channels); }

void PcmTap::Reset() {
  std::lock_guard lock(mutex_);
  ++sound_.resets;
  was_reset_ = true;
}

void PcmTap::Process(const void* in, int in_bytes, void*, int*, int sample_rate, int channels,
                     int bits_per_sample, int) {
  std::lock_guard lock(mutex_);
  // The mark is set by the first sound after a reset, not by the reset: 400 bytes, two resets and
  // 100 more bytes give `resets` 2 and a mark of 400.
  if (std::exchange(was_reset_, false)) sound_.bytes_before_last_reset = sound_.bytes.size();
  const auto* bytes = static_cast<const std::byte*>(in);
  if (keep_) sound_.bytes.insert(sound_.bytes.end(), bytes, bytes + in_bytes);
  byte_count_ += static_cast<size_t>(std::max(in_bytes, 0));
  sound_.sample_rate = sample_rate;
  sound_.channels = channels;
  sound_.bits = bits_per_sample;
}

TappedSound PcmTap::sound() const {
  std::lock_guard lock(mutex_);
  return sound_;
}

size_t PcmTap::byte_count() const {
  std::lock_guard lock(mutex_);
  return byte_count_;
}

void PcmTap::Clear() {
  std::lock_guard lock(mutex_);
  sound_ = {};
  byte_count_ = 0;
}

void PcmTap::KeepSound(bool keep) {
  std::lock_guard lock(mutex_);
  keep_ = keep;
}

}  // namespace tarvo::test
