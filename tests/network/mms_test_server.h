// The test servers of tests/servers, and reading what they stream through the stream cache.
#pragma once

#include <gmock/gmock.h>

#include <filesystem>
#include <string>

#include "base/byte_reader.h"
#include "network/asf/asf_header.h"
#include "network/asf_fixtures.h"
#include "network/cache/real_time_stream_cache.h"
#include "support/background_process.h"
#include "support/rig.h"
#include "support/stream_servers.h"

namespace tarvo::test {

inline std::filesystem::path AsfFile() {
  return Fixture("av.asf", std::string(kAsfAudioVideoCommand) + " $OUT");
}

// The header and the data packets of the file, without the index behind them: what a server
// streams.
inline std::string StreamedPart(const std::filesystem::path& file) {
  const std::vector<std::byte> bytes = ReadBytes(file);
  net::asf_header header;
  EXPECT_EQ(net::asf_parse_header(header, 0, bytes), 1);
  const std::int64_t data = net::asf_find_object(0, bytes, net::kAsfDataObject);
  EXPECT_GT(data, 0);
  base::ByteReader in{std::span<const std::byte>(bytes)};
  in.Seek(static_cast<std::size_t>(data) + 16);
  const std::uint64_t packets = in.U64LE();
  const std::size_t size =
      static_cast<std::size_t>(data) + 26 + packets * header.file_properties.max_packet_size;
  EXPECT_LE(size, bytes.size());
  return std::string(reinterpret_cast<const char*>(bytes.data()), size);
}

inline ComPtr<RealTimeStreamCache> Open(const std::wstring& url) {
  HRESULT result = S_OK;
  auto cache = MakeCom<RealTimeStreamCache>(url, result, RealTimeStreamCache::kSegmentSize);
  EXPECT_EQ(result, S_OK);
  return cache;
}

inline std::string ReadAll(ISourceStream& stream, HRESULT& last) {
  std::string out;
  std::string chunk(3000, '\0');  // Less than a packet of 2000 and a half.
  while (true) {
    uint32_t got = 0;
    last = stream.Read(chunk.data(), static_cast<int32_t>(chunk.size()), &got);
    out.append(chunk.data(), got);
    if (last != S_OK) return out;
  }
}

inline void ExpectSameBytes(const std::string& got, const std::string& expected) {
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the streamed bytes differ from the file";
}

// Reads `url` through the stream cache to its end, expects the part of `file` that a server
// streams, and returns what `server` printed by then.
inline std::string ExpectStreamed(const MmsServer& server, const std::wstring& url,
                                  const std::filesystem::path& file) {
  const auto cache = Open(url);
  HRESULT last = S_OK;
  ExpectSameBytes(ReadAll(*cache, last), StreamedPart(file));
  EXPECT_EQ(last, E_FAIL);
  return server.Output();
}

}  // namespace tarvo::test
