// Sockets and the proxy clients, against real proxies and small servers on loopback.

#include <gmock/gmock.h>

#include "network/http/http_header.h"
#include "network/sockets.h"
#include "support/network_servers.h"
#include "support/rig.h"

namespace tarvo::net {
namespace {

using testing::HasSubstr;

std::filesystem::path Served() {
  const std::filesystem::path root = test::TempDir() / "www";
  std::filesystem::create_directories(root);
  test::WriteText(root / "hello.txt", "hello through the tunnel");
  return root;
}

// A GET over `socket`, and the body of the answer.
std::string Fetch(net_socket& record, const std::string& host_and_port) {
  net_send(record, "GET /hello.txt HTTP/1.0\r\nHost: " + host_and_port + "\r\n\r\n");
  http_header response;
  if (http_recv_header(response, record) != 200) return {};
  std::string body(100, '\0');
  body.resize(std::max(net_read_exact(record, body.data(), 100), 0));
  return body;
}

TEST(TunnelTest, AConnectTunnelThroughTinyproxyReachesTheServer) {
  const test::WebServer web(Served());
  const test::HttpProxy proxy;
  net_socket record;
  record.socket =
      net_http_tunnel("127.0.0.1", record, "127.0.0.1", web.port(), proxy.port(), "", "");
  ASSERT_NE(record.socket, INVALID_SOCKET);
  EXPECT_EQ(Fetch(record, "127.0.0.1:" + std::to_string(web.port())), "hello through the tunnel");
  EXPECT_THAT(proxy.Output(), HasSubstr("CONNECT"));
}

TEST(TunnelTest, ARefusingProxyGivesNoTunnel) {
  for (const char* reply :
       {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", "SSH-2.0-nothing like it\r\n", ""}) {
    SCOPED_TRACE(reply);
    const test::CannedServer proxy(reply);
    net_socket record;
    EXPECT_EQ(net_http_tunnel("127.0.0.1", record, "127.0.0.1", 80, proxy.port(), "u", "p"),
              INVALID_SOCKET);
  }
}

TEST(SocksTest, MicrosocksCarriesTheConnectionWithAndWithoutALogin) {
  const test::WebServer web(Served());
  const test::SocksProxy open;
  const test::SocksProxy guarded("dj", "s3cret");
  const std::pair<int, std::pair<std::string, std::string>> cases[] = {
      {open.port(), {"", ""}}, {guarded.port(), {"dj", "s3cret"}}};
  for (const auto& [port, login] : cases) {
    net_socket record;
    record.socket = net_socks5_connect(record, port, "127.0.0.1", web.port(), "127.0.0.1",
                                       login.first, login.second);
    ASSERT_NE(record.socket, INVALID_SOCKET);
    EXPECT_EQ(Fetch(record, "127.0.0.1"), "hello through the tunnel");
  }
  net_socket record;
  EXPECT_EQ(net_socks5_connect(record, guarded.port(), "127.0.0.1", web.port(), "127.0.0.1", "dj",
                               "wrong"),
            INVALID_SOCKET);
  // A name longer than its length byte can say is not sent at all.
  EXPECT_EQ(net_socks5_connect(record, open.port(), std::string(256, 'a'), 80, "127.0.0.1", "", ""),
            INVALID_SOCKET);
}

TEST(SocksTest, ADomainReplyIsReadToItsEnd) {
  // Method "none", then success with a bound address of type 3: a 10-byte name and the port.
  const std::string reply = std::string("\x05\x00", 2) + std::string("\x05\x00\x00\x03\x0a", 5) +
                            "0123456789" + std::string("\x00\x50", 2) + "after";
  const test::CannedServer proxy(reply, 5, false);
  net_socket record;
  record.socket = net_socks5_connect(record, proxy.port(), "target", 80, "127.0.0.1", "", "");
  ASSERT_NE(record.socket, INVALID_SOCKET);
  std::string rest(5, '\0');
  EXPECT_EQ(net_read_exact(record, rest.data(), 5), 5);
  EXPECT_EQ(rest, "after");
}

TEST(SocketTest, PushedBackBytesComeFirstInOrder) {
  net_socket record;
  net_unread(record, "world", 5);
  net_unread(record, "hello ", 6);
  char bytes[32] = {};
  // No socket: only what is pending comes, at once.
  EXPECT_EQ(net_read(record, bytes, sizeof(bytes)), 11);
  EXPECT_EQ(std::string(bytes, 11), "hello world");
  EXPECT_EQ(net_unread(record, bytes, kBufferSize + 1), -1);
}

TEST(SocketTest, NobodyListeningAndPortsOutOfRangeFailAtOnce) {
  net_socket record;
  EXPECT_EQ(net_connect(record, "127.0.0.1", test::FreePort()), INVALID_SOCKET);
  EXPECT_EQ(net_connect(record, "127.0.0.1", 65536), INVALID_SOCKET);
  EXPECT_EQ(net_connect(record, "no.such.host.invalid", 80), INVALID_SOCKET);
}

TEST(SocketTest, ACancelEndsAWaitingReceive) {
  const test::CannedServer server("", 600);
  net_socket record;
  record.socket = net_connect(record, "127.0.0.1", server.port());
  ASSERT_NE(record.socket, INVALID_SOCKET);
  std::thread canceller([cancel = record.cancel] {
    Sleep(200);
    cancel->cancel();
  });
  char byte;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(net_recv(record.socket, &byte, 1, record.cancel.get()), -1);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tarvo::net
