/*
 * Opening, seeking and in-memory probing for the player that reports to a window. Both open
 * methods meet in OpenSource, which hands StopAndOpen a callback that takes the request's number
 * from the reporter; the caller supplies none.
 */
#include "player/core_player.h"

#include <utility>

#include "player/instant_media_info.h"
#include "sources/memory_stream.h"

namespace tarvo {

int CorePlayer::OpenP2PSource(IHostDownload* download, IOpenOptions* options) {
  return OpenSource(ComPtr(download), options);
}

int CorePlayer::Open(const wchar_t* path, IOpenOptions* options) {
  // A std::wstring cannot be built from null, so a null path is opened as an empty one.
  return OpenSource(std::wstring(path ? path : L""), options);
}

int CorePlayer::OpenSource(OpenRequest::Source source, IOpenOptions* options) {
  StopAndOpen(std::move(source), options, [this] { return reporter().BeginRequest(); });
  return 0;
}

int CorePlayer::Seek(int64_t position) {
  // The hold must come before the seek is handed on, or positions from before the jump could still
  // reach the host. The callback passed to Seek lifts it.
  reporter().HoldPositions();
  playback().Seek(position, [&reporter = reporter()] { reporter.ReleasePositions(); });
  return 0;
}

bool CorePlayer::GetInstantMediaInfoFromMemory(const void* data, int64_t size, int64_t* duration,
                                               int* bit_rate, IWideStringReceiver* format_name,
                                               int* track_count, int* sample_rate, int* channels,
                                               int* bits_per_sample) {
  // Where size_t has 32 bits, a size of 5,000,000,000 would be cut to 705,032,704 by the cast
  // below, so it is refused here.
  if (!data || size <= 0 || !std::in_range<size_t>(size)) return false;
  const ComPtr<ISourceStream> stream =
      CreateMemoryStream({static_cast<const std::byte*>(data), static_cast<size_t>(size)});
  return ReadInstantMediaInfo(stream.get(), {duration, bit_rate, format_name, track_count,
                                             sample_rate, channels, bits_per_sample});
}

}  // namespace tarvo
