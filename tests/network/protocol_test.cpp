// The pieces that every transport shares, with no server: URLs, escaping, playlists, replies.

#include <gmock/gmock.h>

#include "network/cache/real_time_stream_cache.h"
#include "network/ftp/ftp_stream.h"
#include "network/http/http_header.h"
#include "network/http/http_stream.h"
#include "network/net_core.h"
#include "network/sockets.h"

namespace tarvo::net {
namespace {

using testing::ElementsAre;

TEST(UrlTest, PartsOfUrls) {
  struct Case {
    std::string text, scheme, host;
    std::optional<std::string> path;
    int port, protocol;
    std::optional<std::string> user, password;
  };
  const Case cases[] = {
      {"http://example.org", "http", "example.org", std::nullopt, 0, kProtocolHttp},
      {"rtsp://me:pw@host:554/a/b", "rtsp", "host", "/a/b", 554, kProtocolRtsp, "me", "pw"},
      {"ftp://me@host/f.mp3", "ftp", "host", "/f.mp3", 0, kProtocolFtp, "me", std::nullopt},
      {"MMS://host/x", "MMS", "host", "/x", 0, kProtocolMms},
      {"mmsx://host/x", "mmsx", "host", "/x", 0, kProtocolUnknown},
      {"http://host:abc/", "http", "host", "/", 0, kProtocolHttp},
      // A login may hold "@" and ":" when they are escaped, and the last "@" ends it.
      {"http://u%40x:p%3Aw@host:8000/?a=1&b=2", "http", "host", "/?a=1&b=2", 8000, kProtocolHttp,
       "u@x", "p:w"},
      // A fragment is the client's alone: nothing of it is left to be requested.
      {"http://host:8000/a.mp3?x=1#part", "http", "host", "/a.mp3?x=1", 8000, kProtocolHttp},
      {"mmsh://host#top/x", "mmsh", "host", std::nullopt, 0, kProtocolMmsHttp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = net_url_parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->url, c.text.substr(0, c.text.find('#')));
    EXPECT_EQ(url->rest.find('#'), std::string::npos);
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->protocol, c.protocol);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
  }
}

TEST(UrlTest, UrlsThatCouldForgeARequestLineAreRefused) {
  EXPECT_FALSE(net_url_parse("no scheme"));
  EXPECT_FALSE(net_url_parse("http://host/a\r\nX-Evil: 1"));
  EXPECT_FALSE(net_url_parse("http://us%0D%0Aer:pw@host/"));
  EXPECT_FALSE(net_url_parse("ftp://u:p%0Aw@host/"));
}

TEST(UrlTest, EscapingKeepsTheMeaning) {
  const std::pair<std::wstring, std::string> cases[] = {
      {L"http://h/a b.mp3", "http://h/a%20b.mp3"},
      {L"http://u:p@h/x?a=1&b=2;c,d#f", "http://u:p@h/x?a=1&b=2;c,d#f"},
      {L"http://h/%E9%9F%B3", "http://h/%E9%9F%B3"},
      {L"http://h/100%", "http://h/100%25"},
      {L"http://h/%zz", "http://h/%25zz"},
      {L"http://h/音", "http://h/%E9%9F%B3"},
      {L"http://h/a\"<b>", "http://h/a%22%3Cb%3E"},
  };
  for (const auto& [url, escaped] : cases) EXPECT_EQ(EscapeUrl(url), escaped);
}

TEST(UrlTest, PercentDecoding) {
  EXPECT_EQ(net_url_unescape("a%20b%2fc"), "a b/c");
  EXPECT_EQ(net_url_unescape("100%"), "100%");
  EXPECT_EQ(net_url_unescape("%4"), "%4");
  EXPECT_EQ(net_url_unescape("%g0"), "%g0");
}

TEST(PlaylistTest, RecognisedByExtensionOrMetaPathElement) {
  for (const char* url : {"http://h/list.ASX", "http://h/x.asx?id=1", "http://h/metadata",
                          "http://h/a/metafile", "http://h/r.ram", "http://h/s.smil"}) {
    EXPECT_TRUE(net_is_playlist(url)) << url;
  }
  for (const char* url : {"http://h/x.mp3", "http://h/meta/x.mp3"}) {
    EXPECT_FALSE(net_is_playlist(url)) << url;
  }
}

TEST(PlaylistTest, EveryUrlInTextOrderWithoutTheOnesEndingInASlash) {
  const std::string text =
      "<asx version=\"3.0\">\r\n<entry><ref href=\"mms://h/live\"/></entry>\r\n"
      "http://a/1.mp3 and rtsp://b/2.rm\n"
      "ftp://c/3.mp3\n"
      "<ref href='http://dir/'/>\r\n"
      "://nothing\r\n";
  std::deque<std::string> urls;
  EXPECT_EQ(net_extract_playlist_urls(urls, text), 4u);
  EXPECT_THAT(urls,
              ElementsAre("mms://h/live", "http://a/1.mp3", "rtsp://b/2.rm", "ftp://c/3.mp3"));
}

TEST(PlaylistTest, PreferredUrlsComeFirstThenTheOthersFromTheEnd) {
  std::deque<std::string> urls;
  for (const char* url : {"http://1", "rtsp://2", "http://3", "mms://4", "ftp://5"}) {
    urls.emplace_back(url);
  }
  std::vector<std::string> order;
  while (!urls.empty()) order.push_back(TakePreferredUrl(urls));
  EXPECT_THAT(order, ElementsAre("rtsp://2", "mms://4", "ftp://5", "http://3", "http://1"));
}

TEST(TextTest, Base64) {
  EXPECT_EQ(net_base64_encode(":"), "Og==");
  EXPECT_EQ(net_base64_encode("user:pass"), "dXNlcjpwYXNz");
  EXPECT_EQ(net_base64_encode("ab"), "YWI=");
  EXPECT_EQ(net_base64_encode(""), "");
}

TEST(HttpHeaderTest, ParsesAResponse) {
  http_header header;
  const std::string raw =
      "HTTP/1.1 302 Found\r\nContent-Length-Extra: 3\r\nContent-Length: 10\r\n"
      "Location:   http://x/\r\n\r\nbody";
  ASSERT_EQ(header.parse_response(raw), 1);
  EXPECT_EQ(header.status, 302);
  EXPECT_EQ(header.reason, "Found");
  EXPECT_EQ(header.minor_version, 1);
  EXPECT_EQ(header.header_size(), raw.size() - 4);
  // Field names match whole.
  EXPECT_EQ(http_get_content_length(header), 10);
  EXPECT_EQ(header.get_field("location"), "http://x/");
  EXPECT_EQ(header.parse_response(raw), 0);
}

TEST(HttpHeaderTest, MalformedResponsesAndLengths) {
  for (const char* raw : {"HTTP/1.0 200 OK\r\n", "HTTP/1.0\r\n\r\n", "HTTP/1.0 abc\r\n\r\n"}) {
    http_header header;
    EXPECT_EQ(header.parse_response(raw), -1) << raw;
  }
  const std::pair<const char*, int64_t> lengths[] = {
      {"5000000000", 5000000000}, {"-1", -1}, {"12x", -1}, {"99999999999999999999", -1}};
  for (const auto& [text, length] : lengths) {
    http_header header;
    header.add_field(std::string("Content-Length: ") + text);
    EXPECT_EQ(http_get_content_length(header), length) << text;
  }
}

TEST(HttpHeaderTest, RequestLineAndEscapedUri) {
  http_header header;
  header.method = "GET";
  header.set_uri("/a b/@;&'x");
  header.add_field("Host: h:80");
  EXPECT_EQ(header.build_request(), "GET /a%20b/@;&%27x HTTP/1.0\r\nHost: h:80\r\n\r\n");
}

TEST(HttpRequestTest, FieldsOfAGet) {
  struct Case {
    std::string url, proxy, request;
  };
  const Case cases[] = {
      {"http://h/a/b.mp3", "",
       "GET /a/b.mp3 HTTP/1.0\r\nAccept: */*\r\nUser-Agent: ZIRA\r\nHost: h:80\r\n"
       "Connection: Close\r\n\r\n"},
      {"http://:@h:81", "",
       "GET / HTTP/1.0\r\nAccept: */*\r\nUser-Agent: ZIRA\r\nAuthorization: Basic Og==\r\n"
       "Host: h:81\r\nConnection: Close\r\n\r\n"},
      {"http://u:p@h/x?a=1&b", "proxy://127.0.0.1:3128",
       "GET http://u:p@h/x?a=1&b HTTP/1.0\r\nAccept: */*\r\nUser-Agent: ZIRA\r\n"
       "Authorization: Basic dTpw\r\nHost: h:80\r\nConnection: Close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = net_url_parse(c.url);
    net_options options;
    options.http_proxy = c.proxy;
    http_stream stream;
    stream.url = url.get();
    stream.options = &options;
    net_server_info_set_proxy(stream.server, url->host, url->port, options.http_proxy);
    http_header request;
    ASSERT_EQ(http_add_request_fields(request, stream), 1);
    request.method = "GET";
    EXPECT_EQ(request.build_request(), c.request);
    EXPECT_EQ(stream.server.connect_port, c.proxy.empty() ? (url->port ? url->port : 80) : 3128);
  }
}

TEST(FtpRepliesTest, PassiveAndExtendedPassivePorts) {
  EXPECT_EQ(ftp_parse_pasv("227 Entering Passive Mode (127,0,0,1,19,137)."), 19 * 256 + 137);
  EXPECT_EQ(ftp_parse_pasv("227 =127,0,0,1,4,1 "), 4 * 256 + 1);
  EXPECT_EQ(ftp_parse_pasv("227 Entering Passive Mode 127,0,0,1,19,137"), 0);
  EXPECT_EQ(ftp_parse_pasv("227 no numbers"), 0);
  EXPECT_EQ(ftp_parse_epsv("229 Entering Extended Passive Mode (|||6446|)"), 6446);
  EXPECT_EQ(ftp_parse_epsv("229 Entering Extended Passive Mode (!!!6446! )"), 6446);
  EXPECT_EQ(ftp_parse_epsv("229 nothing"), 0);
}

TEST(FtpRepliesTest, AReplyOfSeveralLinesEndsAtItsCodeAndASpace) {
  ftp_stream stream;
  const std::string text =
      "220-Welcome\r\n220-still\r\n 220 indented, not the end\r\n221 another code\r\n"
      "220 done\r\n331 next\r\n";
  net_unread(stream.control_socket, text.data(), static_cast<int>(text.size()));
  std::vector<std::string> lines;
  EXPECT_EQ(stream.read_reply(&lines), 220);
  EXPECT_THAT(lines, ElementsAre("220-Welcome", "220-still", " 220 indented, not the end",
                                 "221 another code", "220 done"));
  EXPECT_EQ(stream.read_reply(), 331);
  // Nothing more: the connection has ended.
  EXPECT_EQ(stream.read_reply(), 0);
}

TEST(FtpRepliesTest, ByteRangesIncludeTheirLastByte) {
  uint64_t start = 0, count = 0;
  ASSERT_TRUE(ftp_parse_range("100-199", start, count));
  EXPECT_EQ(start, 100u);
  EXPECT_EQ(count, 100u);
  ASSERT_TRUE(ftp_parse_range("100-", start, count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(ftp_parse_range("-5", start, count));
  EXPECT_FALSE(ftp_parse_range("a-b", start, count));
  EXPECT_FALSE(ftp_parse_range("100", start, count));
}

}  // namespace
}  // namespace tarvo::net
