// Linux programs that run beside a test: servers, mostly.
#pragma once

#include <string>

namespace tarvo::test {

// A TCP port that nothing listens on, and that no other test is given while this one runs.
int FreePort();

// A bash command, started in TempDir(). It must stay in the foreground. It is ended, with its
// children, when this object or the test ends, and what it printed is shown if the test fails.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::string& command);
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess();

  // Waits, without connecting, until `port` is listened on. Throws if the command ends first.
  void WaitForPort(int port);
  // Waits for the command's end and returns its status.
  int Wait();
  // Standard output and errors so far.
  std::string Output() const;

 private:
  std::string id_;
};

}  // namespace tarvo::test
