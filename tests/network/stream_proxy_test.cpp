// MMS over TCP and RTSP reach their servers through a SOCKS proxy or an HTTP proxy's CONNECT
// tunnel, and straight when the proxy fails.

#include <gmock/gmock.h>

#include "network/mms_test_server.h"
#include "network/net_stream.h"
#include "support/network_servers.h"

namespace tarvo::test {
namespace {

using testing::HasSubstr;

// What the stream of `url` reads from its start to its end.
std::string StreamAll(const std::string& url, net::net_options& options) {
  const std::unique_ptr<net::net_url> parsed = net::net_url_parse(url);
  EXPECT_TRUE(parsed);
  if (!parsed) return {};
  options.protocol_type = parsed->protocol;
  const std::unique_ptr<net::net_stream> stream = net::net_stream_create(options, *parsed);
  EXPECT_TRUE(stream);
  if (!stream || stream->start() <= 0) return {};
  std::string out;
  std::string chunk(5000, '\0');
  for (int got; (got = stream->read(chunk.data(), static_cast<int>(chunk.size()))) > 0;)
    out.append(chunk.data(), static_cast<size_t>(got));
  EXPECT_EQ(stream->control.status, net::kStatusEnd);
  stream->close();
  return out;
}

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
    ExpectSameBytes(StreamAll(url, through_socks), expected);
    EXPECT_THAT(socks_proxy.Output(), HasSubstr("connected to " + target));

    net::net_options through_tunnel;
    through_tunnel.http_proxy = "proxy://127.0.0.1:" + std::to_string(http_proxy.port());
    ExpectSameBytes(StreamAll(url, through_tunnel), expected);
    EXPECT_THAT(http_proxy.Output(), HasSubstr("CONNECT " + target));

    // A proxy that nobody runs is passed by.
    net::net_options dead_proxy;
    dead_proxy.socks_proxy = "proxy://127.0.0.1:" + std::to_string(FreePort());
    ExpectSameBytes(StreamAll(url, dead_proxy), expected);
  }
}

}  // namespace
}  // namespace tarvo::test
