// A connection whose peer is a script: everything it will send is given up front, and what the
// client sent is kept for the test to judge.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network/mms/wire.h"

namespace tarvo::test {

class ScriptedWire : public net::Wire {
 public:
  void Add(std::span<const std::byte> bytes) {
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
  }
  void Add(std::string_view text) { Add(std::as_bytes(std::span(text))); }
  // Makes the next read past the script fail instead of reporting a closed connection.
  void FailAtEnd() { fail_at_end_ = true; }

  int read(std::span<std::byte> out) override {
    if (incoming_.empty()) return fail_at_end_ ? -1 : 0;
    // At most a few bytes at a time, as a socket may deliver them.
    const std::size_t count = std::min({out.size(), incoming_.size(), std::size_t{1000}});
    std::copy_n(incoming_.begin(), count, out.begin());
    incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<int>(count);
  }
  int read_exact(std::span<std::byte> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const int count = read(out.subspan(done));
      if (count < 0) return -1;
      if (count == 0) break;
      done += static_cast<std::size_t>(count);
    }
    return static_cast<int>(done);
  }
  bool unread(std::span<const std::byte> bytes) override {
    incoming_.insert(incoming_.begin(), bytes.begin(), bytes.end());
    return true;
  }
  int send(std::span<const std::byte> bytes) override {
    sent_.emplace_back(bytes.begin(), bytes.end());
    return static_cast<int>(bytes.size());
  }
  bool has_data(double) override { return !incoming_.empty(); }

  const std::vector<std::vector<std::byte>>& sent() const { return sent_; }
  std::string SentText() const {
    std::string text;
    for (const auto& message : sent_)
      text.append(reinterpret_cast<const char*>(message.data()), message.size());
    return text;
  }
  std::size_t unread_count() const { return incoming_.size(); }

 private:
  std::deque<std::byte> incoming_;
  std::vector<std::vector<std::byte>> sent_;
  bool fail_at_end_ = false;
};

}  // namespace tarvo::test
