// A download through the network cache beside curl on Linux and the plainest Winsock loop, on the
// same server.

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bench/measures.h"
#include "bench/table.h"
#include "network/cache/real_time_stream_cache.h"
#include "support/network_servers.h"
#include "support/rig.h"

namespace tarvo::bench {
namespace {

// The fixture is made to this size, 104,857,600 bytes, and both readers below check their totals
// against it.
constexpr int64_t kSize = 100 * 1024 * 1024;

// Reads all of `url` through the cache, as a splitter would, in 64 KB reads; the seconds taken.
double ThroughTheCache(const std::wstring& url) {
  // The clock starts before the cache exists, so the figure includes its construction.
  const auto start = std::chrono::steady_clock::now();
  HRESULT result = S_OK;
  const auto cache = MakeCom<RealTimeStreamCache>(url, result);
  ISourceStream& stream = *cache.get();
  std::vector<char> buffer(65536);
  int64_t total = 0;
  uint32_t got = 0;
  while (stream.Read(buffer.data(), static_cast<int32_t>(buffer.size()), &got) == S_OK)
    total += got;
  // The call that ends the loop may still have delivered bytes, so its count is added too. The
  // size is exactly 1,600 reads of 65,536 bytes, so when each of those comes back full this adds
  // 0.
  total += got;
  if (total != kSize) throw std::runtime_error("the cache delivered " + std::to_string(total));
  return SecondsSince(start);
}

// Connects, sends the GET, and receives 8192 bytes at a time into a file; the seconds taken.
double BareWinsock(int port, const std::filesystem::path& file) {
  const auto start = std::chrono::steady_clock::now();
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("no connection");
  }
  // An HTTP/1.0 request without keep-alive has the server close the connection after the body, and
  // that close is what ends the receive loop.
  const std::string request = "GET /big.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  send(s, request.data(), static_cast<int>(request.size()), 0);
  HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  char buffer[8192];
  int64_t total = 0;
  while (true) {
    const int got = recv(s, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    DWORD written = 0;
    WriteFile(out, buffer, static_cast<DWORD>(got), &written, nullptr);
    total += got;
  }
  CloseHandle(out);
  closesocket(s);
  // The response's header is counted and written to the file with the body, so a full download
  // exceeds kSize and only a shortfall can be detected. A receive that fails midway leaves the
  // loop as a normal close does, and shows up here.
  if (total < kSize) throw std::runtime_error("the bare loop got " + std::to_string(total));
  return SecondsSince(start);
}

}  // namespace

BENCHMARK(network_download) {
  const std::filesystem::path file =
      test::Fixture("bench-100mb.bin", "head -c " + std::to_string(kSize) + " /dev/urandom > $OUT");
  const std::filesystem::path root = test::TempDir() / "big";
  std::filesystem::create_directories(root);
  // BareWinsock has /big.bin written into its request, so the name must stay the same.
  test::ShareFile(file, root / "big.bin");
  const test::WebServer server(root);
  const std::filesystem::path copy = test::TempDir() / "copy.bin";
  const std::string curl = "curl -s -o /dev/null " + server.NarrowUrl("/big.bin");
  double ours = 1e9, winsock = 1e9, with_curl = 1e9;
  // One run of each per round spreads a passing load on the machine over all three. The starting
  // 1e9 is above any real time, so the first round replaces it.
  for (int i = 0; i < 3; ++i) {
    with_curl = std::min(with_curl, BestLinuxSeconds(curl, 1));
    winsock = std::min(winsock, BareWinsock(server.port(), copy));
    ours = std::min(ours, ThroughTheCache(server.Url("/big.bin")));
  }
  std::filesystem::remove(copy);
  const char* what =
      "time to read a 100 MB file from nginx on loopback through the network cache to its end, in "
      "64 KB reads, best of 3; ";
  // One figure of ours is judged against two peers. With 0.30 s for ours, 0.12 s for curl and 0.18
  // s for Winsock, the first row is met (limit 0.36 s) and the second missed (limit 0.27 s). Each
  // limit stands both as text and as a comparison, which must change together.
  return {Row{"100 MB HTTP download",
              std::string(what) + "peer: curl on Linux draining the same server into "
                                  "/dev/null (the process's start included), best of 3, "
                                  "alternating with ours",
              ours, with_curl, "s", "curl", "ours <= 3 x peer", ours <= 3 * with_curl},
          Row{"100 MB HTTP download, under Wine",
              std::string(what) + "peer: a bare Winsock loop in the same "
                                  "process that receives 8192 bytes at a time "
                                  "into a file, best of 3",
              ours, winsock, "s", "bare Winsock", "ours <= 1.5 x peer", ours <= 1.5 * winsock}};
}

}  // namespace tarvo::bench
