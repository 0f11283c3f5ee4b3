// Reading a network stream of the kernel's transports whole, as the tests of several of them do.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "network/net_stream.h"

namespace tarvo::test {

// What the stream of `url` reads from its start to its end, `chunk` bytes a read at most; empty
// when it does not start.
inline std::string StreamAll(const std::string& url, net::net_options& options, int chunk) {
  const std::unique_ptr<net::net_url> parsed = net::net_url_parse(url);
  EXPECT_TRUE(parsed);
  if (!parsed) return {};
  options.protocol_type = parsed->protocol;
  const std::unique_ptr<net::net_stream> stream = net::net_stream_create(options, *parsed);
  EXPECT_TRUE(stream);
  if (!stream) return {};
  std::string out;
  if (stream->start() > 0) {
    std::string buffer(static_cast<size_t>(chunk), '\0');
    for (int got; (got = stream->read(buffer.data(), chunk)) > 0;)
      out.append(buffer.data(), static_cast<size_t>(got));
    EXPECT_EQ(stream->control.status, net::kStatusEnd);
  }
  stream->close();
  return out;
}

}  // namespace tarvo::test
