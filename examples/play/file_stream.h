// A local file as an ISourceStream, which is how the second-generation player reads files.
#pragma once

#include <windows.h>

#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "host_object.h"
#include "trplayer/source_stream.h"

namespace trplay {

class FileStream : public HostObject<tarvo::ISourceStream> {
 public:
  // Null, with the system's error in GetLastError(), when the file cannot be opened for reading.
  static Microsoft::WRL::ComPtr<FileStream> Open(const std::wstring& path);
  ~FileStream() override;

  // Abort and Resume come from the kernel's threads while one of them reads.
  HRESULT __stdcall Abort() override;
  HRESULT __stdcall Resume() override;
  HRESULT __stdcall GetLength(int64_t* length) override;
  HRESULT __stdcall GetPosition(int64_t* position) override;
  HRESULT __stdcall IsEndOfStream(bool* at_end) override;
  HRESULT __stdcall Read(void* buffer, int32_t count, uint32_t* bytes_read) override;
  HRESULT __stdcall Seek(int64_t position) override;

 private:
  FileStream(HANDLE file, int64_t length) : file_(file), length_(length) {}

  const HANDLE file_;
  const int64_t length_;
  std::atomic<int64_t> position_ = 0;
  std::atomic<bool> aborted_ = false;
};

}  // namespace trplay
