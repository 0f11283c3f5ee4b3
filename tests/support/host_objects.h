// The objects that a host hands to the library, as tests need them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/com_ptr.h"
#include "support/sound.h"
#include "trplayer/trplayer.h"

namespace tarvo::test {

// Reference counting for a host's implementation of `Interface`. Make one with MakeHostObject.
template <typename Interface>
class HostObject : public Interface {
 public:
  virtual ~HostObject() = default;

  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
    bool known = iid == IID_IUnknown;
    if constexpr (requires { Interface::kIid; }) known |= iid == Interface::kIid;
    *out = known ? static_cast<Interface*>(this) : nullptr;
    if (!known) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG __stdcall AddRef() override { return ++references_; }
  ULONG __stdcall Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  ULONG references() const { return references_; }

 private:
  std::atomic<ULONG> references_ = 0;
};

template <typename T, typename... Args>
base::ComPtr<T> MakeHostObject(Args&&... args) {
  return base::ComPtr<T>(new T(std::forward<Args>(args)...));
}

// Collects what the library tells an IWideStringReceiver.
class StringReceiver : public HostObject<IWideStringReceiver> {
 public:
  void __stdcall ReceiveItem(const wchar_t* item) override { items.emplace_back(item); }
  void __stdcall ReceiveValue(const wchar_t* text) override { value = text; }

  std::vector<std::wstring> items;
  std::wstring value;
};

// A host's stream over bytes in memory. Derive from it to make reads wait or fail.
class HostStream : public HostObject<ISourceStream> {
 public:
  explicit HostStream(std::string bytes) : bytes_(std::move(bytes)) {}
  static base::ComPtr<HostStream> FromFile(const std::filesystem::path& path);

  HRESULT __stdcall Abort() override;
  HRESULT __stdcall Resume() override;
  HRESULT __stdcall GetLength(int64_t* length) override;
  HRESULT __stdcall GetPosition(int64_t* position) override;
  HRESULT __stdcall IsEndOfStream(bool* at_end) override;
  HRESULT __stdcall Read(void* buffer, int32_t count, uint32_t* bytes_read) override;
  HRESULT __stdcall Seek(int64_t position) override;

 private:
  const std::string bytes_;
  std::atomic<int64_t> position_ = 0;
  std::atomic<bool> aborted_ = false;
};

// What a PcmTap saw: interleaved integer PCM.
struct TappedSound {
  size_t frames() const { return bytes.empty() ? 0 : bytes.size() / (channels * bits / 8); }
  // The bytes as 16-bit samples; fails the test when they are not.
  std::vector<int16_t> Samples16() const;
  Sound ToSound() const;  // The same.

  std::vector<std::byte> bytes;
  int sample_rate = 0;
  int channels = 0;
  int bits = 0;
  int resets = 0;
  // Where the sound after the last seek starts. A reset that no sound follows, as at a stop, does
  // not count.
  size_t bytes_before_last_reset = 0;
};

// A host processor that keeps a copy of the decoded sound. Any thread.
class PcmTap : public HostObject<IHostAudioProcessor> {
 public:
  void __stdcall Reset() override;
  void __stdcall Process(const void* in, int in_bytes, void* out, int* out_bytes, int sample_rate,
                         int channels, int bits_per_sample, int reserved) override;

  TappedSound sound() const;
  // The bytes processed since the last Clear, kept or not.
  size_t byte_count() const;
  void Clear();
  // Whether the bytes are kept for sound(); they are, unless the test only counts them, as a host
  // that plays all day keeps none.
  void KeepSound(bool keep);

 private:
  mutable std::mutex mutex_;
  TappedSound sound_;
  size_t byte_count_ = 0;
  bool keep_ = true;
  bool was_reset_ = false;
};

}  // namespace tarvo::test
