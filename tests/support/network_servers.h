// Real servers on loopback for the network tests, each from a configuration written into
// TempDir(), on a free port, and ended with the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/background_process.h"

namespace tarvo::test {

// nginx serving the files of `root`. Beside them it offers, for each file:
//   /slow/NAME      at `slow_bytes_per_second`;
//   /login/NAME     behind Basic authentication as user "listener", password "p@ss;word";
//   /moved/NAME     a 302 redirect to /NAME;
//   /elsewhere/NAME a 301 redirect to /NAME on the second port, `other_port()`.
class WebServer {
 public:
  explicit WebServer(const std::filesystem::path& root, int slow_bytes_per_second = 64 * 1024);

  int port() const { return port_; }
  int other_port() const { return other_port_; }
  // "http://127.0.0.1:PORT" followed by `path`, which starts with "/".
  std::wstring Url(const std::string& path) const;
  std::string NarrowUrl(const std::string& path) const;

 private:
  int port_;
  int other_port_;
  std::unique_ptr<BackgroundProcess> process_;
};

// pyftpdlib serving `root` to anonymous users and to the user "ftpuser" with password "secret",
// in passive and active mode, or in active mode alone. With `masquerade`, its passive replies name
// that address in place of its own.
class FtpServer {
 public:
  explicit FtpServer(const std::filesystem::path& root, bool passive = true,
                     const std::string& masquerade = {});
  int port() const { return port_; }
  // The commands that it received, among what else it logged.
  std::string Output() const { return process_->Output(); }

 private:
  int port_;
  std::unique_ptr<BackgroundProcess> process_;
};

// tinyproxy, which forwards HTTP requests and tunnels CONNECT to any port.
class HttpProxy {
 public:
  HttpProxy();
  int port() const { return port_; }
  // What it logged: the requests that it carried.
  std::string Output() const { return process_->Output(); }

 private:
  int port_;
  std::unique_ptr<BackgroundProcess> process_;
};

// microsocks, with a login when `user` is not empty.
class SocksProxy {
 public:
  explicit SocksProxy(const std::string& user = {}, const std::string& password = {});
  int port() const { return port_; }
  // What it logged: the requests that it carried.
  std::string Output() const { return process_->Output(); }

 private:
  int port_;
  std::unique_ptr<BackgroundProcess> process_;
};

// icecast2 with one endless MP3 station, /live.mp3, fed by ffmpeg with a tone of `hertz`.
class RadioServer {
 public:
  explicit RadioServer(int hertz);
  std::wstring Url() const;

 private:
  int port_;
  std::unique_ptr<BackgroundProcess> server_;
  std::unique_ptr<BackgroundProcess> source_;
};

// VLC broadcasting `file` live over MMS over HTTP, at the file's own pace from its start on, as
// a listener joins a radio station: the server sends what is on the air now, not the beginning.
class VlcBroadcast {
 public:
  explicit VlcBroadcast(const std::filesystem::path& file);
  int port() const { return port_; }
  // "SCHEME://127.0.0.1:PORT/".
  std::string Url(const std::string& scheme) const;
  // Returns once the broadcast has been on the air for `time`, counted by the clock from the first
  // bytes that VLC gave a listener of the test's own.
  void WaitUntilOnAirFor(std::chrono::milliseconds time) const;

 private:
  int port_;
  std::unique_ptr<BackgroundProcess> process_;
  std::chrono::steady_clock::time_point on_air_;
};

// A TCP server that answers every connection with the bytes of `reply` (after reading what the
// client sends first, when `wait_for_request`), then keeps the connection open for `hold_seconds`
// and closes it, with a reset when `reset`.
class CannedServer {
 public:
  CannedServer(const std::string& reply, double hold_seconds = 0, bool wait_for_request = true,
               bool reset = false);
  int port() const { return port_; }

 private:
  int port_;
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace tarvo::test
