#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvo {

class DuplexError : public std::runtime_error {
 public:
  enum class Type { kInvalidUse = 7, kSystemError = 9 };

  DuplexError(Type type, const std::string& message) : runtime_error(message), type_(type) {}

  Type type() const { return type_; }

 private:
  Type type_;
};

// Warnings are not thrown; they go to standard error.
void PrintDuplexWarning(const std::string& message);

// "DuplexApiDs::<operation>: error (<name of the result>) <step>!"
std::string DescribeDirectSoundFailure(HRESULT result, std::string_view operation,
                                       std::string_view step);

// Checks the DirectSound calls of one operation.
class DirectSoundCheck {
 public:
  // A device's name, when given, follows the step in the message.
  explicit DirectSoundCheck(std::string_view operation, std::string_view device = {})
      : operation_(operation), device_(device) {}

  // Throws a system error when `result` is a failure.
  void operator()(HRESULT result, std::string_view step) const;

 private:
  std::string_view operation_;
  std::string_view device_;
};

}  // namespace tarvo
