#pragma once

#include <memory>
#include <vector>

#include "sacd/sacd_media.h"
#include "sources/memory_stream.h"

namespace tarvo::test {

// A medium over bytes that it keeps.
struct MemoryMedia {
  MemoryMedia(std::vector<std::byte> file, SacdMediaKind kind)
      : bytes(std::move(file)), media(CreateMemoryStream(bytes), kind) {}

  std::vector<std::byte> bytes;
  SACDMediaWrapper media;
};

}  // namespace tarvo::test
