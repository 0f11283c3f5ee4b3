#include "playback/source_factory.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/hresult.h"
#include "network/cache/real_time_stream_cache.h"
#include "sacd/super_cd_stream.h"
#include "sources/cd_stream.h"
#include "sources/download_stream.h"
#include "sources/file_stream.h"
#include "sources/media_source.h"
#include "sources/source_stream_wrapper.h"

namespace tarvo {
namespace {

// The size of the files that Windows shows for the tracks of an audio CD.
constexpr uint64_t kCdaFileSize = 44;

// Empty when nothing exists at `path`; 0 for a folder.
std::optional<uint64_t> SizeInFileSystem(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  // A link has no size of its own.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return UINT64_MAX;
  return uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

// Null on failure.
ComPtr<ISourceStream> OpenStream(const std::wstring& path) {
  const std::optional<uint64_t> size = SizeInFileSystem(path);
  if (!size) {
    // Whatever is not in the file system is taken for a URL; the cache decides whether it is one.
    HRESULT result = S_OK;
    return OpenNetworkStream(path, result);
  }
  if (ComPtr<ISuperCDStream> disc = CreateSuperCDStream(path, 0)) {
    return ComPtr<ISourceStream>(disc.get());
  }
  return *size > kCdaFileSize ? OpenFileStream(path) : OpenCdStream(path);
}

template <class MakeStream>
HRESULT CreateSourceOver(MakeStream make_stream, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  try {
    ComPtr<ISourceStream> stream = make_stream();
    if (!stream) return E_FAIL;
    const auto source = MakeCom<MediaSource>();
    RETURN_IF_FAILED(source->pin().AttachStream(std::move(stream)));
    return source.CopyTo(filter);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

}  // namespace

HRESULT CreateMediaSource(const std::wstring& path, IBaseFilter** filter) {
  return CreateSourceOver([&] { return OpenStream(path); }, filter);
}

HRESULT CreateMediaSourceFromDownload(IHostDownload* download, IBaseFilter** filter) {
  return CreateSourceOver([&] { return download ? CreateDownloadStream(download) : nullptr; },
                          filter);
}

HRESULT CreateMediaSourceFromStream(ISourceStream* stream, IBaseFilter** filter) {
  return CreateSourceOver([&] { return stream ? WrapSourceStream(stream) : nullptr; }, filter);
}

}  // namespace tarvo
