// RTSP and MMS are not part of this library yet: for their protocol types the factory makes no
// stream, which the cache counts as a failed attempt.

#include "network/net_stream.h"

namespace tarvo::net {

std::unique_ptr<net_stream> rtsp_stream_new() { return nullptr; }
std::unique_ptr<net_stream> mmst_stream_new() { return nullptr; }
std::unique_ptr<net_stream> mmsh_stream_new() { return nullptr; }

}  // namespace tarvo::net
