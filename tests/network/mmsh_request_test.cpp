// The requests of MMS over HTTP, and what it takes from the server's answers.

#include <gmock/gmock.h>

#include "network/asf_fixtures.h"
#include "network/http/http_header.h"
#include "network/mms/mmsh_stream.h"

namespace tarvo::test {
namespace {

using testing::HasSubstr;
using testing::Not;

class MmshRequestTest : public testing::Test {
 protected:
  MmshRequestTest() {
    url_ = net::net_url_parse("mmsh://dj:pw@radio.example:8080/live/a%20b.asf?x=1");
    stream_.url = url_.get();
    stream_.options = &options_;
  }

  std::unique_ptr<net::net_url> url_;
  net::net_options options_;
  net::mmsh_stream stream_;
};

TEST_F(MmshRequestTest, PlayNamesEveryStreamAndTheChosenOnes) {
  ASSERT_EQ(net::asf_parse_header(
                stream_.header, 0,
                MakeAsfHeader({{kAudio, 1, 32000}, {kAudio, 2, 64000}, {kVideo, 3, 200000}})),
            1);
  stream_.client_id = 4711;
  options_.speed = "2x";
  const std::string play = stream_.build_play();
  EXPECT_TRUE(play.starts_with("GET /live/a%20b.asf?x=1 HTTP/1.0\r\n")) << play;
  EXPECT_THAT(play, HasSubstr("\r\nHost: radio.example\r\n"));
  EXPECT_THAT(play, HasSubstr("\r\nAuthorization: Basic ZGo6cHc=\r\n"));
  EXPECT_THAT(play, HasSubstr("\r\nPragma: client-id=4711\r\n"));
  EXPECT_THAT(play, HasSubstr("\r\nPragma: stream-switch-entry=ffff:1:2 ffff:2:0 ffff:3:0 \r\n"
                              "Pragma: stream-switch-count=3\r\n"));
  EXPECT_THAT(play, HasSubstr("\r\nPragma: Speed=2.000\r\n"));
  EXPECT_TRUE(play.ends_with("\r\nConnection: Keep-Alive\r\n\r\n"));

  const std::string describe = stream_.build_describe();
  EXPECT_THAT(describe,
              HasSubstr("\r\nPragma: no-cache,rate=1.000,stream-time=0,stream-offset="
                        "4294967295:4294967295,packet-num=4294967295,max-duration=0\r\n"));
  EXPECT_THAT(describe, Not(HasSubstr("xPlayStrm")));
  EXPECT_TRUE(describe.ends_with("\r\nConnection: Close\r\n\r\n"));
  EXPECT_TRUE(stream_.build_keepalive().starts_with("POST /live/a%20b.asf?x=1 HTTP/1.0\r\n"));

  // Through an HTTP proxy the request names the whole URL, without the login.
  options_.http_proxy = "proxy://127.0.0.1:3128";
  EXPECT_TRUE(stream_.build_describe().starts_with(
      "GET http://radio.example:8080/live/a%20b.asf?x=1 HTTP/1.0\r\n"));
}

TEST_F(MmshRequestTest, TheAnswerSaysWhatKindOfContentComes) {
  struct Case {
    const char* fields;
    int kind;
  };
  const Case cases[] = {
      {"Content-Type: application/x-mms-framed\r\nPragma: features=\"seekable,stridx\"", 1},
      {"Content-Type: APPLICATION/VND.MS.WMS-HDR.ASFV1\r\nPragma: features=broadcast", 2},
      {"Content-Type: video/x-ms-asf", 2},
      {"Content-Type: application/octet-stream\r\nPragma: no-cache\r\nPragma: features=seekable",
       1},
      {"Content-Type: audio/mpeg\r\nPragma: features=seekable", 0},
      {"Pragma: features=seekable", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    net::http_header response;
    ASSERT_EQ(response.parse_response("HTTP/1.0 200 OK\r\n" + std::string(c.fields) +
                                      "\r\nPragma: client-id=3581263\r\n\r\n"),
              1);
    net::mmsh_stream stream;
    stream.parse_pragmas(response);
    EXPECT_EQ(stream.kind, c.kind);
    EXPECT_EQ(stream.client_id, 3581263u);
  }
}

}  // namespace
}  // namespace tarvo::test
