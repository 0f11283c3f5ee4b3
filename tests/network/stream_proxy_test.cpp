// MMS over TCP and RTSP reach their servers through a SOCKS proxy or an HTTP proxy's CONNECT
// tunnel, and straight when the proxy fails.

#include <gmock/gmock.h>

#include "network/mms_test_server.h"
#include "network/net_stream.h"
#include "network/stream_reading.h"
#include "support/network_servers.h"

namespace tarvo::test {
namespace {

using testing::HasSubstr;

TEST(StreamProxyTest, MmsOverTcpAndRtspPassThroughEitherProxy) {
  const std::string expected = StreamedPart(AsfFile());
  const HttpProxy http_proxy;
  const SocksProxy socks_proxy("dj", "s3cret");
  for (const auto& [protocol, scheme] :
       {std::pair<const char*, const char*>{"tcp", "mmst"}, {"rtsp", "rtsp"}}) {
    SCOPED_TRACE(scheme);
    const MmsServer server(protocol, AsfFile());
    const std::string url =
        std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/av.asf";
    const std::string target = "127.0.0.1:" + std::to_string(server.port());

    net::net_options through_socks;
    through_socks.socks_proxy = "proxy://dj:s3cret@127.0.0.1:" + std::to_string(socks_proxy.port());
    ExpectSameBytes(StreamAll(url, through_socks, 5000), expected);
    EXPECT_THAT(socks_proxy.Output(), HasSubstr("connected to " + target));

    net::net_options through_tunnel;
    through_tunnel.http_proxy = "proxy://127.0.0.1:" + std::to_string(http_proxy.port());
    ExpectSameBytes(StreamAll(url, through_tunnel, 5000), expected);
    EXPECT_THAT(http_proxy.Output(), HasSubstr("CONNECT " + target));

    // A proxy that nobody runs is passed by.
    net::net_options dead_proxy;
    dead_proxy.socks_proxy = "proxy://127.0.0.1:" + std::to_string(FreePort());
    ExpectSameBytes(StreamAll(url, dead_proxy, 5000), expected);
  }
}

}  // namespace
}  // namespace tarvo::test
