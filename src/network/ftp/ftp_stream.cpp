#include "network/net_stream.h"
namespace tarvo::net {
std::unique_ptr<net_stream> ftp_stream_new() { return nullptr; }
}  // namespace tarvo::net
