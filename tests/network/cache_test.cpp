// The stream cache over real servers: what a reader gets, how it waits, and the segment files.

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "network/cache/real_time_stream_cache.h"
#include "support/network_servers.h"
#include "support/rig.h"

namespace tarvo {
namespace {

using test::Fixture;
using test::TempDir;

std::filesystem::path Served(const std::string& name, size_t size) {
  const std::filesystem::path root = TempDir() / "www";
  std::filesystem::create_directories(root);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 8);
  test::WriteText(root / name, bytes);
  return root;
}

ComPtr<RealTimeStreamCache> Open(const std::wstring& url, uint32_t segment_size) {
  HRESULT result = S_OK;
  auto cache = MakeCom<RealTimeStreamCache>(url, result, segment_size);
  EXPECT_EQ(result, S_OK);
  return cache;
}

std::string ReadAll(ISourceStream& stream, HRESULT& last) {
  std::string out;
  std::string chunk(10000, '\0');
  while (true) {
    uint32_t got = 0;
    last = stream.Read(chunk.data(), static_cast<int32_t>(chunk.size()), &got);
    out.append(chunk.data(), got);
    if (last != S_OK) return out;
  }
}

TEST(CacheTest, ASlowDownloadReadsBackWhole) {
  const std::filesystem::path root = Served("a.bin", 600'000);
  const test::WebServer server(root, 200 * 1024);
  const auto cache = Open(server.Url("/slow/a.bin"), RealTimeStreamCache::kSegmentSize);
  HRESULT last = S_OK;
  const std::string bytes = ReadAll(*cache, last);
  EXPECT_EQ(last, E_FAIL);
  EXPECT_EQ(bytes.size(), 600'000u);
  EXPECT_TRUE(bytes == test::ReadText(root / "a.bin"));
  bool at_end = false;
  cache->IsEndOfStream(&at_end);
  EXPECT_TRUE(at_end);
  int64_t length = 0;
  cache->GetLength(&length);
  EXPECT_EQ(length, 600'000);
}

}  // namespace
}  // namespace tarvo
