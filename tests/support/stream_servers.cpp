/*
 * Starts a Python streaming server on a free port and waits for that port before the constructor
 * returns.
 */
#include "support/stream_servers.h"

#include "support/rig.h"

namespace tarvo::test {
namespace {

std::string Command(const std::string& protocol, int port, const std::filesystem::path& file,
                    const std::string& options) {
  const std::filesystem::path servers = SourceDir() / "tests" / "servers";
  const std::string script = protocol == "rtsp" ? "rtsp_server.py" : "mms_server.py " + protocol;
  return "python3 " + Quoted(servers) + "/" + script + " " + std::to_string(port) + " " +
         Quoted(file) + " " + options;
}

}  // namespace

// `port_` is declared before `process_`, whose command needs it.
MmsServer::MmsServer(const std::string& protocol, const std::filesystem::path& file,
                     const std::string& options)
    : port_(FreePort()), process_(Command(protocol, port_, file, options)) {
  process_.WaitForPort(port_);
}

// Searches all the output so far, so text printed before the call counts too.
bool MmsServer::WaitForOutput(const std::string& text) const {
  return WaitUntil([&] { return Output().find(text) != std::string::npos; });
}

std::wstring MmsServer::Url(const std::wstring& scheme, const std::wstring& path) const {
  return scheme + L"://127.0.0.1:" + std::to_wstring(port_) + path;
}

}  // namespace tarvo::test
