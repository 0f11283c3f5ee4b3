// The line from a test to the runner's agent (tools/devtool/agent.py), which acts for it on Linux.
#pragma once

#include <string>
#include <vector>

namespace tarvo::test {

// Sends a request's name and arguments, and returns the fields of the answer. Throws the agent's
// complaint. Any thread.
std::vector<std::string> AskAgent(const std::vector<std::string>& request);

// A variable that the runner has set. Throws when the program was started without the runner.
std::string RigSetting(const wchar_t* name);

}  // namespace tarvo::test
