/*
 * Passes each operation to the runner's agent as a named request, with the id that "start"
 * returned as the only state kept here, to tie later requests to the same process.
 */
#include "support/background_process.h"

#include "support/agent.h"

namespace tarvo::test {

int FreePort() { return std::stoi(AskAgent({"free_port"}).at(0)); }

BackgroundProcess::BackgroundProcess(const std::string& command)
    : id_(AskAgent({"start", command}).at(0)) {}

BackgroundProcess::~BackgroundProcess() { AskAgent({"stop", id_}); }

void BackgroundProcess::WaitForPort(int port) {
  AskAgent({"wait_for_port", id_, std::to_string(port)});
}

int BackgroundProcess::Wait() { return std::stoi(AskAgent({"wait", id_}).at(0)); }

std::string BackgroundProcess::Output() const { return AskAgent({"output", id_}).at(0); }

}  // namespace tarvo::test
