/*
 * Carries one request to the runner's agent over a loopback connection and returns the fields of
 * its answer. Each call opens its own connection, so calls share no state here. Both directions
 * use the same encoding of length-prefixed fields. The request begins with the key from the
 * environment, and the answer with a complaint that is empty on success and is taken off before
 * the rest is returned.
 */
#include "support/agent.h"

#include <winsock2.h>

#include <filesystem>
#include <stdexcept>

namespace tarvo::test {
namespace {

// Holds Winsock only while it lives, so that a test still decides whether its host has started it.
class Connection {
 public:
  explicit Connection(int port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(static_cast<u_short>(port))};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  ~Connection() {
    closesocket(socket_);
    WSACleanup();
  }

  // Empty when the connection has failed.
  std::string Exchange(const std::string& request) {
    send(socket_, request.data(), static_cast<int>(request.size()), 0);
    // Ends the request for the agent while this side can still receive. The answer in turn ends
    // when the agent closes, which makes recv return 0.
    shutdown(socket_, SD_SEND);
    std::string answer;
    std::vector<char> block(1 << 16);
    for (int count; (count = recv(socket_, block.data(), static_cast<int>(block.size()), 0)) > 0;) {
      answer.append(block.data(), count);
    }
    return answer;
  }

 private:
  SOCKET socket_;
};

// A field is its length in decimal, a colon and its bytes.
std::string Encode(const std::string& field) { return std::to_string(field.size()) + ":" + field; }

// The length decides where a field ends, so a field may contain colons or be empty: "2:ab0:" gives
// "ab" and "". The loop's step adds the length of the field just read to the position after its
// colon.
std::vector<std::string> Decode(const std::string& message) {
  std::vector<std::string> fields;
  for (size_t at = 0; at < message.size(); at += fields.back().size()) {
    const size_t colon = message.find(':', at);
    fields.push_back(message.substr(colon + 1, std::stoul(message.substr(at, colon - at))));
    at = colon + 1;
  }
  return fields;
}

}  // namespace

std::vector<std::string> AskAgent(const std::vector<std::string>& request) {
  std::string message = Encode(RigSetting(L"RIG_AGENT_KEY"));
  for (const std::string& field : request) message += Encode(field);
  std::vector<std::string> answer =
      Decode(Connection(std::stoi(RigSetting(L"RIG_AGENT_PORT"))).Exchange(message));
  if (answer.empty()) throw std::runtime_error("The rig's agent does not answer");
  if (!answer.front().empty()) throw std::runtime_error(answer.front());
  answer.erase(answer.begin());
  return answer;
}

std::string RigSetting(const wchar_t* name) {
  wchar_t value[4096];
  if (!GetEnvironmentVariableW(name, value, std::size(value))) {
    throw std::runtime_error("This program needs the rig: run it through ./dev");
  }
  // The path converts the UTF-16 value to UTF-8, whose char8_t units are then copied into a plain
  // string.
  const std::u8string text = std::filesystem::path(value).u8string();
  return {text.begin(), text.end()};
}

}  // namespace tarvo::test
