/*
 * Starts real Linux server programs for tests and returns from each constructor only when the
 * server can be used. A constructor picks a free port, writes what configuration or script the
 * program needs below TempDir(), starts it as a BackgroundProcess and waits for the port.
 * RadioServer and VlcBroadcast also fetch a first byte, because their ports open before there is
 * anything to hear. FtpServer and CannedServer are Python scripts held here as text, which take
 * their settings as command-line arguments.
 */
#include "support/network_servers.h"

#include "support/rig.h"

#include <stdexcept>
#include <tuple>

namespace tarvo::test {
namespace {

// Callers that put the port into the name get a folder for each server, so servers running side by
// side do not overwrite each other's files.
std::filesystem::path NewFolder(const std::string& name) {
  const std::filesystem::path folder = TempDir() / name;
  std::filesystem::create_directories(folder);
  return folder;
}

// The test opens files by their own paths, but a path that goes into a command or a configuration
// is read by a Linux program and has to pass through here first.
std::string Linux(const std::filesystem::path& path) { return LinuxPath(path); }

}  // namespace

WebServer::WebServer(const std::filesystem::path& root, int slow_bytes_per_second)
    : port_(FreePort()), other_port_(FreePort()) {
  const std::filesystem::path folder = NewFolder("nginx-" + std::to_string(port_));
  // The {PLAIN} prefix tells nginx that the password is stored as it is, so no hash has to be
  // made.
  WriteText(folder / "htpasswd", "listener:{PLAIN}p@ss;word\n");
  const std::string files = Linux(root);
  const std::string temp = Linux(folder);
  // The locations of the first server block, whose closing brace comes later, in `config`. The
  // location and its alias both end in a slash, so /slow/a.mp3 becomes a.mp3 in `root`. The limit
  // holds for each request, so two downloads at once get twice the rate together. The rewrites
  // keep the rest of the path: /elsewhere/a.mp3 leads to /a.mp3 on the second port.
  const std::string server = R"(
      root )" + files + R"(;
      location /slow/ { alias )" +
                             files + R"(/; limit_rate )" + std::to_string(slow_bytes_per_second) +
                             R"(; }
      location /login/ { alias )" +
                             files + R"(/; auth_basic "music";
                         auth_basic_user_file )" +
                             temp + R"(/htpasswd; }
      location /moved/ { rewrite ^/moved/(.*)$ /$1 redirect; }
      location /elsewhere/ {
        rewrite ^/elsewhere/(.*)$ http://127.0.0.1:)" +
                             std::to_string(other_port_) +
                             R"(/$1 permanent;
      })";
  // nginx stays one process in the foreground, so the process started is the server itself. All
  // the temporary paths point into the folder, so that nginx does not need its installed default
  // directories. The second server block serves the same files, as the target of /elsewhere/.
  const std::string config =
      "daemon off; master_process off; worker_processes 1;\n"
      "pid " +
      temp + "/nginx.pid; error_log " + temp +
      "/error.log;\n"
      "events { worker_connections 64; }\n"
      "http {\n  access_log off; default_type application/octet-stream;\n"
      "  client_body_temp_path " +
      temp + "/body; proxy_temp_path " + temp + "/proxy;\n  fastcgi_temp_path " + temp +
      "/fastcgi; uwsgi_temp_path " + temp + "/uwsgi; scgi_temp_path " + temp +
      "/scgi;\n"
      "  server { listen 127.0.0.1:" +
      std::to_string(port_) + ";" + server +
      "\n  }\n  server { listen 127.0.0.1:" + std::to_string(other_port_) + "; root " + files +
      "; }\n}\n";
  WriteText(folder / "nginx.conf", config);
  // With `exec` the server takes the place of the shell that starts it, so no shell is left
  // between it and BackgroundProcess.
  process_ = std::make_unique<BackgroundProcess>("exec nginx -p " + temp + " -c " + temp +
                                                 "/nginx.conf -e " + temp + "/error.log");
  process_->WaitForPort(port_);
  process_->WaitForPort(other_port_);
}

std::wstring WebServer::Url(const std::string& path) const {
  return L"http://127.0.0.1:" + std::to_wstring(port_) + std::wstring(path.begin(), path.end());
}

std::string WebServer::NarrowUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

FtpServer::FtpServer(const std::filesystem::path& root, bool passive, const std::string& masquerade)
    : port_(FreePort()) {
  const std::filesystem::path folder = NewFolder("ftp-" + std::to_string(port_));
  // Arguments are the port, the root, "1" or "0" for passive mode, and optionally the address to
  // masquerade as. Passive mode is turned off by replacing both PASV and EPSV with a 502 reply;
  // the active commands stay as they are. The permissions "elr" let the user change folder, list
  // and fetch, but not write. Logging at debug level is what brings the received commands into
  // Output().
  const std::string script = R"(
import logging, sys
logging.basicConfig(level=logging.DEBUG)
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
authorizer = DummyAuthorizer()
authorizer.add_user("ftpuser", "secret", sys.argv[2], perm="elr")
authorizer.add_anonymous(sys.argv[2])
FTPHandler.authorizer = authorizer
FTPHandler.banner = "trplayer test server"
if sys.argv[3] == "0":
    def refuse(self, line):
        self.respond("502 Passive mode is off.")
    FTPHandler.ftp_PASV = refuse
    FTPHandler.ftp_EPSV = refuse
if len(sys.argv) > 4:
    FTPHandler.masquerade_address = sys.argv[4]
FTPServer(("127.0.0.1", int(sys.argv[1])), FTPHandler).serve_forever()
)";
  WriteText(folder / "ftp_server.py", script);
  // An empty `masquerade` adds no fourth argument, and the script tests for its presence by the
  // argument count.
  process_ = std::make_unique<BackgroundProcess>(
      "exec /usr/bin/python3 " + Linux(folder / "ftp_server.py") + " " + std::to_string(port_) +
      " " + Linux(root) + (passive ? " 1" : " 0") + (masquerade.empty() ? "" : " " + masquerade));
  process_->WaitForPort(port_);
}

HttpProxy::HttpProxy() : port_(FreePort()) {
  const std::filesystem::path folder = NewFolder("tinyproxy-" + std::to_string(port_));
  // Without a ConnectPort line tinyproxy tunnels to all ports, which the tests need since their
  // servers sit on random ones.
  WriteText(folder / "tinyproxy.conf", "User nobody\nGroup nogroup\nPort " + std::to_string(port_) +
                                           "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\n"
                                           "MaxClients 20\nLogLevel Info\n");
  process_ = std::make_unique<BackgroundProcess>("exec tinyproxy -d -c " +
                                                 Linux(folder / "tinyproxy.conf"));
  process_->WaitForPort(port_);
}

SocksProxy::SocksProxy(const std::string& user, const std::string& password) : port_(FreePort()) {
  std::string command = "exec microsocks -i 127.0.0.1 -p " + std::to_string(port_);
  // The single quotes keep the shell from acting on characters such as ";" or "$" in the login.
  // Without a user the password is ignored.
  if (!user.empty()) command += " -u '" + user + "' -P '" + password + "'";
  process_ = std::make_unique<BackgroundProcess>(command);
  process_->WaitForPort(port_);
}

RadioServer::RadioServer(int hertz) : port_(FreePort()) {
  const std::filesystem::path folder = NewFolder("icecast-" + std::to_string(port_));
  const std::string temp = Linux(folder);
  // The server drops root for this user, and so logs to its standard error.
  WriteText(folder / "icecast.xml",
            "<icecast><limits><sources>2</sources></limits>"
            "<authentication><source-password>feed</source-password>"
            "<admin-user>admin</admin-user><admin-password>admin</admin-password></authentication>"
            "<hostname>127.0.0.1</hostname><listen-socket><port>" +
                std::to_string(port_) +
                "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
                "<paths><basedir>" +
                temp + "</basedir><logdir>" + temp +
                "</logdir><webroot>/usr/share/icecast2/web</webroot>"
                "<adminroot>/usr/share/icecast2/admin</adminroot></paths>"
                "<logging><accesslog>-</accesslog><errorlog>-</errorlog>"
                "<loglevel>3</loglevel></logging><security><chroot>0</chroot><changeowner>"
                "<user>nobody</user><group>nogroup</group></changeowner></security></icecast>\n");
  server_ = std::make_unique<BackgroundProcess>("exec icecast2 -c " + temp + "/icecast.xml");
  // The source connects as soon as it starts, so the server has to be listening first.
  server_->WaitForPort(port_);
  source_ = std::make_unique<BackgroundProcess>(
      "exec ffmpeg -v error -re -f lavfi -i sine=frequency=" + std::to_string(hertz) +
      " -ac 2 -c:a libmp3lame -b:a 128k -content_type audio/mpeg -f mp3 icecast://source:feed@"
      "127.0.0.1:" +
      std::to_string(port_) + "/live.mp3");
  // The station exists once the source has logged in.
  if (!WaitUntil([&] {
        // urlopen raises on an error status, such as the 404 for a station that does not exist
        // yet, and Python then exits with a nonzero status, so the wait goes on.
        return RunLinux(
                   "/usr/bin/python3 -c \"import urllib.request; urllib.request.urlopen("
                   "'http://127.0.0.1:" +
                   std::to_string(port_) + "/live.mp3', timeout=2).read(1)\"")
                   .status == 0;
      })) {
    throw std::runtime_error("the station did not come up");
  }
}

std::wstring RadioServer::Url() const {
  return L"http://127.0.0.1:" + std::to_wstring(port_) + L"/live.mp3";
}

VlcBroadcast::VlcBroadcast(const std::filesystem::path& file) : port_(FreePort()) {
  // VLC refuses to run as root. The file comes on standard input, as the folders of the test are
  // not open to nobody; so does the sound server, which VLC has no business with.
  process_ = std::make_unique<BackgroundProcess>(
      "exec env -u PULSE_SERVER HOME=/nonexistent setpriv --reuid=65534 --regid=65534 "
      "--clear-groups -- cvlc -I dummy --no-video --aout=adummy - --sout "
      "'#std{access=mmsh,mux=asfh,dst=127.0.0.1:" +
      std::to_string(port_) + "}' < " + Linux(file));
  // An open port does not yet mean that the stream has a header to give, hence the probe that
  // follows.
  process_->WaitForPort(port_);
  // A listener's describe request, until VLC answers it with the stream's header.
  const std::string probe = R"(
import socket, sys, time
request = (b"GET / HTTP/1.0\r\nUser-Agent: NSPlayer/11.08.0005.0000\r\n"
           b"Pragma: xClientGUID={00000000-0000-0000-0000-000000000000}\r\n\r\n")
for attempt in range(200):
    try:
        with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as connection:
            connection.sendall(request)
            if connection.recv(1):
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.05)
sys.exit(1)
)";
  const std::filesystem::path script = WriteText(NewFolder("vlc-probe") / "probe.py", probe);
  // The probe tries up to 200 times with 0.05 s between tries, so it gives up after 10 s at the
  // earliest, and later if connections hang.
  if (RunLinux("/usr/bin/python3 " + Linux(script) + " " + std::to_string(port_)).status != 0) {
    throw std::runtime_error("VLC never answered a listener: " + process_->Output());
  }
  // Taken after the probe has its first byte, so a wait counted from here is never too short.
  on_air_ = std::chrono::steady_clock::now();
}

std::string VlcBroadcast::Url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + "/";
}

// Counts from on_air_, not from the call: asked for 3000 ms when 1200 ms have passed, it waits
// 1800 ms more. A time already reached returns at once.
void VlcBroadcast::WaitUntilOnAirFor(std::chrono::milliseconds time) const {
  const auto left = on_air_ + time - std::chrono::steady_clock::now();
  if (left <= left.zero()) return;
  const auto end = on_air_ + time;
  // The limit lies kPatience beyond the time left, so the clock condition should end the wait, not
  // the limit, and the result can be ignored. Rounding up turns the clock's finer ticks into
  // milliseconds without cutting the wait short.
  std::ignore = WaitUntil([&] { return std::chrono::steady_clock::now() >= end; },
                          std::chrono::ceil<std::chrono::milliseconds>(left) + kPatience);
}

CannedServer::CannedServer(const std::string& reply, double hold_seconds, bool wait_for_request,
                           bool reset)
    : port_(FreePort()) {
  const std::filesystem::path folder = NewFolder("canned-" + std::to_string(port_));
  // The reply goes through a file because it can hold bytes, such as zeros, that a command line
  // cannot carry.
  WriteText(folder / "reply.bin", reply);
  // Each connection has its own thread, so one that is being held open does not delay the next.
  // Waiting for a request ends at the blank line after its headers, without waiting for a body, or
  // when the client stops sending. The reset option has to be set after the reply and the hold,
  // just before the close that it changes.
  const std::string script = R"(
import socket, struct, sys, threading, time
reply = open(sys.argv[2], "rb").read()
hold, wait, reset = float(sys.argv[3]), sys.argv[4] == "1", sys.argv[5] == "1"
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(8)
def serve(connection):
    try:
        if wait:
            request = b""
            while b"\r\n\r\n" not in request:
                data = connection.recv(4096)
                if not data:
                    break
                request += data
        connection.sendall(reply)
        time.sleep(hold)
        if reset:
            # Without lingering, the close sends a reset in place of the end of the stream.
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    connection.close()
while True:
    connection, _ = server.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
)";
  WriteText(folder / "canned.py", script);
  process_ = std::make_unique<BackgroundProcess>(
      "exec /usr/bin/python3 " + Linux(folder / "canned.py") + " " + std::to_string(port_) + " " +
      Linux(folder / "reply.bin") + " " + std::to_string(hold_seconds) + " " +
      (wait_for_request ? "1" : "0") + " " + (reset ? "1" : "0"));
  process_->WaitForPort(port_);
}

}  // namespace tarvo::test
