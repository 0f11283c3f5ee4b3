// The FTP transport against a real server: what the options that the cache leaves alone change.

#include <gmock/gmock.h>

#include <regex>

#include "network/ftp/ftp_stream.h"
#include "network/stream_reading.h"
#include "support/network_servers.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(FtpStreamTest, ByteRangesRestartAtTheirStartAndEndAfterTheirLastByteInEitherMode) {
  const std::filesystem::path root = TempDir() / "ftp";
  std::filesystem::create_directories(root);
  std::string file(1000, '\0');
  // The product alone repeats every 256 bytes; adding i / 256 shifts each block, so byte 0 is 0
  // but byte 256 is 1, and data from an offset wrong by 256 does not compare equal.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / 256);
  WriteText(root / "f.bin", file);
  // Both ends of a range are inclusive: "100-199" is 100 bytes and "999-999" is the last byte
  // alone. An empty range stands for the whole file.
  const std::pair<std::string, std::string> cases[] = {
      {"", file},
      {"100-199", file.substr(100, 100)},
      {"100-", file.substr(100)},
      {"999-999", file.substr(999, 1)},
  };
  for (const bool active : {false, true}) {
    SCOPED_TRACE(active ? "active" : "passive");
    // Each mode gets its own server, so the log checked below holds no commands from the other
    // mode.
    const FtpServer server(root);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/f.bin";
    for (const auto& [range, expected] : cases) {
      SCOPED_TRACE(range);
      net::net_options options;
      options.ftp_active = active;
      options.byte_range = range;
      EXPECT_TRUE(StreamAll(url, options, 64) == expected);
    }
    const std::string log = server.Output();
    EXPECT_THAT(log, HasSubstr("<- USER anonymous"));
    EXPECT_THAT(log, HasSubstr("REST 100"));
    EXPECT_THAT(log, HasSubstr("REST 999"));
    EXPECT_THAT(log, HasSubstr("SIZE /f.bin"));
    EXPECT_THAT(log, HasSubstr("RETR /f.bin"));
    if (!active) {
      EXPECT_THAT(log, Not(HasSubstr("PORT")));
      continue;
    }
    // Active mode asks for no passive connection, and names a port of the dynamic range.
    EXPECT_THAT(log, Not(HasSubstr("PASV")));
    // The matches point into log, which has to outlive them.
    std::smatch port;
    ASSERT_TRUE(std::regex_search(log, port, std::regex(R"(PORT 127,0,0,1,(\d+),(\d+))")));
    // PORT carries the port as two decimal bytes, high one first: 192,0 gives 192 * 256 + 0 =
    // 49152, the lowest accepted here.
    const int number = std::stoi(port[1]) * 256 + std::stoi(port[2]);
    EXPECT_GE(number, 49152);
    EXPECT_LE(number, 65534);
  }
}

}  // namespace
}  // namespace tarvo::test
