// The streaming servers of tests/servers (Python, on loopback), which stream a file over MMS over
// TCP, MMS over HTTP or Windows Media RTSP, and the files that they stream.
#pragma once

#include <filesystem>
#include <string>

#include "support/background_process.h"

namespace tarvo::test {

// Audio in WMA 2 and WMV 2 video in packets of 2000 bytes, followed by the output file name.
inline constexpr const char* kAsfAudioVideoCommand =
    "ffmpeg -v error -f lavfi -i sine=1000:d=4 -f lavfi -i testsrc=s=160x120:d=4 -c:a wmav2 "
    "-b:a 64k -c:v wmv2 -b:v 200k -packet_size 2000";

// An ASF server of tests/servers for `file`, on a free port: "tcp" and "http" for MMS over TCP and
// over HTTP, "rtsp" for a Windows Media RTSP server.
class MmsServer {
 public:
  // `options` as the server scripts take them ("--ping 3", "--fault garbage").
  MmsServer(const std::string& protocol, const std::filesystem::path& file,
            const std::string& options = "");
  int port() const { return port_; }
  std::wstring Url(const std::wstring& scheme, const std::wstring& path) const;
  std::string Output() const { return process_.Output(); }
  // Waits until the server has printed `text`, which another of its threads or connections may
  // print after the stream's end has reached the client. False after the rig's patience.
  bool WaitForOutput(const std::string& text) const;

 private:
  int port_;
  BackgroundProcess process_;
};

}  // namespace tarvo::test
