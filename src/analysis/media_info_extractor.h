#pragma once

#include <dshow.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/com_ptr.h"
#include "runtime/se_translated_thread.h"
#include "trplayer/decoder_ex.h"

namespace tarvo {

// Decodes the first audio stream of a file through a graph of its own, which lives on the thread
// "MediaInfoExtractor" in a single-threaded apartment. Open and the destructor wait for that
// thread; the other methods run on the caller's, which is one at a time.
class MediaInfoExtractor {
 public:
  MediaInfoExtractor();
  // Stops the graph, even with its streaming thread waiting for a reader.
  ~MediaInfoExtractor();

  // Closes what was open, and then opens `path`. False when it cannot be opened, has no sound or
  // no decoder for it.
  bool Open(const std::wstring& path);
  bool IsOpen() const { return graph_ != nullptr; }

  // These need an open graph, and give false or nothing without one.
  bool Seek(int64_t position);
  std::optional<int64_t> GetDuration() const;
  // The bytes copied: as many as fit, unless the stream ends first. Nothing on a failure of
  // decoding, which lasts until the next Open.
  std::optional<int32_t> Read(std::span<std::byte> buffer);
  std::optional<DecoderExFormat> format() const;

 private:
  struct Graph;

  // These two run on the thread.
  bool OpenOnThread(const std::wstring& path);
  void CloseOnThread();

  std::unique_ptr<Graph> graph_;
  SETranslatedThread thread_{"MediaInfoExtractor"};
};

class DecodedDataCollector;

// Fails a collector when the graph tells that its stream has stopped with no end of it to come.
// It drains the graph's events on the pool's wait thread when their handle is signalled: a window
// would need the thread that makes it to set up the display, which costs more than opening a file.
// Not on a worker of the pool: under Wine every round of a host that decodes file after file left
// more workers running, about 3 MB each.
class StreamFailureWatch {
 public:
  // Null on failure.
  static std::unique_ptr<StreamFailureWatch> Create(IMediaEvent* events,
                                                    DecodedDataCollector* collector);
  // Returns once a drain in progress has ended.
  ~StreamFailureWatch();
  StreamFailureWatch(const StreamFailureWatch&) = delete;
  StreamFailureWatch& operator=(const StreamFailureWatch&) = delete;

  // What a callback drains, and fails.
  struct Watched;

 private:
  StreamFailureWatch() = default;
  static void CALLBACK OnSignalled(void* key, BOOLEAN timed_out);

  uintptr_t key_ = 0;
  HANDLE wait_ = nullptr;
};

}  // namespace tarvo
