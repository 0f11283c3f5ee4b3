// The stream cache over real servers: what a reader gets, how it waits, and the segment files.

#include <gmock/gmock.h>

#include <chrono>
#include <thread>
#include <tuple>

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

// Both interfaces have a Read.
ISourceStream& AsStream(RealTimeStreamCache& cache) { return cache; }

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

namespace tarvo {
namespace {

// The segment files that exist now: the cache's temporary files, named by the system.
int SegmentFiles() {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((std::wstring(folder) + L"*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do ++count;
  while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

TEST(CacheTest, AtMostTwoSegmentFilesAndNoneAfterwards) {
  constexpr uint32_t kSegment = 64 * 1024;
  const std::filesystem::path root = Served("b.bin", 1'000'000);
  const test::WebServer server(root);
  const int before = SegmentFiles();
  {
    const auto cache = Open(server.Url("/b.bin"), kSegment);
    const std::string expected = test::ReadText(root / "b.bin");
    std::string bytes;
    std::string chunk(5000, '\0');
    int most_files = 0;
    int64_t most_ahead = 0;
    // With the reader in the first file, the download fills the second and waits.
    uint32_t got = 0;
    ASSERT_EQ(AsStream(*cache).Read(chunk.data(), 1, &got), S_OK);
    bytes.append(chunk.data(), got);
    ASSERT_TRUE(test::WaitUntil([&] { return cache->downloaded() == 2 * kSegment; }));
    while (bytes.size() < expected.size()) {
      most_files = std::max(most_files, SegmentFiles() - before);
      const size_t count = std::min(chunk.size(), expected.size() - bytes.size());
      ASSERT_EQ(AsStream(*cache).Read(chunk.data(), static_cast<int32_t>(count), &got), S_OK);
      bytes.append(chunk.data(), got);
      most_files = std::max(most_files, SegmentFiles() - before);
      most_ahead = std::max(most_ahead, cache->downloaded() - static_cast<int64_t>(bytes.size()));
    }
    EXPECT_TRUE(bytes == expected);
    EXPECT_EQ(most_files, 2);  // Two are seen, so the count does see them.
    // The download waits for the reader rather than filling a third file.
    EXPECT_LE(most_ahead, 2 * kSegment);
    // Backwards only within the reader's file, forwards only up to the download.
    int64_t position = 0;
    cache->GetPosition(&position);
    EXPECT_EQ(position, 1'000'000);
    EXPECT_EQ(cache->Seek(position - 1000), S_OK);
    EXPECT_EQ(cache->Seek(100), E_FAIL);
    EXPECT_EQ(cache->Seek(1'000'001), E_FAIL);
  }
  EXPECT_EQ(SegmentFiles(), before);
}

TEST(CacheTest, ALengthOfWholeSegmentsReadsBackWholeWhileTheReaderLagsBehind) {
  constexpr uint32_t kSegment = 64 * 1024;
  const std::filesystem::path root = Served("d.bin", 2 * kSegment);
  const test::WebServer server(root);
  const auto cache = Open(server.Url("/d.bin"), kSegment);
  // The download reaches the announced end, both files full, with the reader still in the first:
  // the look for bytes beyond the end must not take a third file in place of the second.
  std::string bytes(1, '\0');
  uint32_t got = 0;
  ASSERT_EQ(AsStream(*cache).Read(bytes.data(), 1, &got), S_OK);
  ASSERT_TRUE(test::WaitUntil([&] { return cache->downloaded() == 2 * kSegment; }));
  HRESULT last = S_OK;
  bytes += ReadAll(*cache, last);
  EXPECT_EQ(last, E_FAIL);
  EXPECT_EQ(bytes.size(), 2u * kSegment);
  EXPECT_TRUE(bytes == test::ReadText(root / "d.bin"));
  bool at_end = false;
  cache->IsEndOfStream(&at_end);
  EXPECT_TRUE(at_end);
}

TEST(CacheTest, SeeksIntoTheNextFileAndBackWithinTheFile) {
  constexpr uint32_t kSegment = 64 * 1024;
  const std::filesystem::path root = Served("c.bin", 300'000);
  const test::WebServer server(root);
  const auto cache = Open(server.Url("/c.bin"), kSegment);
  const std::string expected = test::ReadText(root / "c.bin");
  const auto read_at = [&](int64_t position, size_t count) {
    EXPECT_EQ(cache->Seek(position), S_OK) << position;
    std::string bytes(count, '\0');
    uint32_t got = 0;
    EXPECT_EQ(AsStream(*cache).Read(bytes.data(), static_cast<int32_t>(count), &got), S_OK);
    bytes.resize(got);
    EXPECT_TRUE(bytes == expected.substr(static_cast<size_t>(position), count)) << position;
  };
  // Reading waits until the download has got there.
  std::string start(10, '\0');
  uint32_t got = 0;
  ASSERT_EQ(AsStream(*cache).Read(start.data(), 10, &got), S_OK);
  ASSERT_TRUE(test::WaitUntil([&] { return cache->downloaded() >= 2 * kSegment; }));
  read_at(5000, 1000);
  read_at(kSegment + 70, 1000);    // The next file.
  read_at(kSegment + 10, 50);      // Back within it.
  read_at(2 * kSegment - 20, 40);  // Across into the third.
  EXPECT_EQ(cache->Seek(kSegment + 10), E_FAIL);
}

TEST(CacheTest, TheEndOfTheDataEndsTheReadsWhateverTheLengthSaid) {
  const std::string body(5000, 'b');
  const std::tuple<std::string, int64_t, HRESULT, bool> replies[] = {
      {"HTTP/1.0 200 OK\r\n\r\n" + body, kUnknownStreamLength, S_OK, false},  // No length.
      {"HTTP/1.0 200 OK\r\nContent-Length: 90000\r\n\r\n" + body, 90000, kStreamCutShort,
       false},  // Closed early.
      {"HTTP/1.0 200 OK\r\nContent-Length: 5000000000\r\n\r\n" + body, 5000000000, kStreamCutShort,
       false},  // 64-bit.
      {"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + body + "xx", 5000, S_OK,
       false},  // Exact.
      {"HTTP/1.0 200 OK\r\nContent-Length: 90000\r\n\r\n" + body, 90000, E_FAIL,
       true},  // Reset early.
  };
  for (const auto& [reply, length, failure, reset] : replies) {
    SCOPED_TRACE(reply.substr(0, 40) + (reset ? " reset" : ""));
    // The reset comes once the body has been taken.
    const test::CannedServer server(reply, reset ? 1 : 0, true, reset);
    const auto cache = Open(L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/x", 1 << 20);
    HRESULT last = S_OK;
    EXPECT_TRUE(ReadAll(*cache, last) == body);
    EXPECT_EQ(last, E_FAIL);
    bool at_end = false;
    cache->IsEndOfStream(&at_end);
    EXPECT_TRUE(at_end);
    int64_t announced = 0;
    cache->GetLength(&announced);
    EXPECT_EQ(announced, length);
    // Wine's sockets may take a reset for the end of the connection, and so may give either code.
    if (reset) {
      EXPECT_TRUE(FAILED(cache->GetFailure()));
    } else {
      EXPECT_EQ(cache->GetFailure(), failure);
    }
  }
}

TEST(CacheTest, AbortEndsAWaitingReadWithWhatHadCome) {
  const test::CannedServer server("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n0123", 600);
  const auto cache = Open(L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/x", 1 << 20);
  std::thread aborter([&] {
    // Once the reader has the 4 bytes, it waits for more.
    EXPECT_TRUE(test::WaitUntil([&] {
      int64_t position = 0;
      cache->GetPosition(&position);
      return position == 4;
    }));
    cache->Abort();
  });
  std::string bytes(100, '\0');
  uint32_t got = 0;
  EXPECT_EQ(AsStream(*cache).Read(bytes.data(), 100, &got), S_FALSE);
  aborter.join();
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(bytes.substr(0, 4), "0123");
  // Until Resume every read returns at once.
  EXPECT_EQ(AsStream(*cache).Read(bytes.data(), 100, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  cache->Resume();
  int64_t available = 0;
  cache->GetAvailableLength(&available);
  EXPECT_EQ(available, 0);
  int64_t beyond = 0;
  cache->GetBufferedLength(10, &beyond);
  EXPECT_EQ(beyond, -6);
}

TEST(CacheTest, ConnectFailuresStopAtOnce) {
  for (const std::wstring& url :
       {std::wstring(L"no scheme"), std::wstring(L"gopher://127.0.0.1/"),
        L"http://127.0.0.1:" + std::to_wstring(test::FreePort()) + L"/"}) {
    SCOPED_TRACE(testing::PrintToString(url));
    const auto cache = Open(url, 1 << 20);
    std::string bytes(10, '\0');
    uint32_t got = 1;
    EXPECT_EQ(AsStream(*cache).Read(bytes.data(), 10, &got), E_FAIL);
    EXPECT_EQ(got, 0u);
    int64_t length = 0;
    cache->GetLength(&length);
    EXPECT_EQ(length, kUnknownStreamLength);
  }
}

TEST(CacheTest, A120MegabyteDownloadReadsBackExactlyWithTwoFilesAtMost) {
  const std::filesystem::path file =
      Fixture("net-120mb.bin", "head -c 125829120 /dev/urandom > $OUT");
  const std::filesystem::path root = TempDir() / "big";
  std::filesystem::create_directories(root);
  test::ShareFile(file, root / "big.bin");
  const test::WebServer server(root);
  const int before = SegmentFiles();
  {
    constexpr int64_t kSegmentSize = RealTimeStreamCache::kSegmentSize;
    const auto cache = Open(server.Url("/big.bin"), RealTimeStreamCache::kSegmentSize);
    HANDLE original = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(original, INVALID_HANDLE_VALUE);
    std::vector<char> ours(1 << 20), theirs(1 << 20);
    int64_t total = 0;
    int most_files = 0;
    bool same = true;
    bool waited = false;
    while (true) {
      uint32_t got = 0;
      const HRESULT result =
          AsStream(*cache).Read(ours.data(), static_cast<int32_t>(ours.size()), &got);
      DWORD read = 0;
      ReadFile(original, theirs.data(), got, &read, nullptr);
      same = same && read == got && std::equal(ours.begin(), ours.begin() + got, theirs.begin());
      total += got;
      if (!waited) {
        // The second file fills while the reader is still in the first.
        waited = test::WaitUntil([&] { return cache->downloaded() == 2 * kSegmentSize; });
        ASSERT_TRUE(waited);
      }
      most_files = std::max(most_files, SegmentFiles() - before);
      if (result != S_OK) break;
    }
    CloseHandle(original);
    EXPECT_EQ(total, 125829120);
    EXPECT_TRUE(same);
    EXPECT_EQ(most_files, 2);  // Two are seen, so the count does see them.
  }
  EXPECT_EQ(SegmentFiles(), before);
}

}  // namespace
}  // namespace tarvo
