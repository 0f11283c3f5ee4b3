#include "core/media_time.h"

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <limits>

namespace tarvo {

std::int64_t MulDiv64(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (denominator == 0) return 0;
  if (std::int64_t product;
      !__builtin_mul_overflow(value, numerator, &product) && product >= -kMax) {
    return product / denominator;
  }
  using Wide = boost::multiprecision::int128_t;  // x86 has no built-in one.
  const Wide quotient = Wide(value) * numerator / denominator;
  return std::clamp(quotient, Wide(-kMax), Wide(kMax)).convert_to<std::int64_t>();
}

}  // namespace tarvo
