#pragma once

#include <ebml/EbmlElement.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "demux/matroska/async_reader_io.h"

namespace tarvo {

// An element whose header has been read.
struct EbmlNode {
  template <class Kax>
  bool Is() const {
    return static_cast<const libebml::EbmlId&>(*element) == EBML_ID(Kax);
  }

  std::unique_ptr<libebml::EbmlElement> element;
  int64_t data_start;
  // Of the data; the parent's end when the size is unknown or claims more than the parent has.
  int64_t end;
  // The element is not a child of the parent that was asked, but ends it.
  bool of_upper_level;
  // Its size claims more than the parent has: the file was cut off, or is damaged.
  bool cut_short = false;
};

// Walks the element tree by file offsets, so that no walk depends on another. libebml takes memory
// for whatever size an element claims; it is therefore asked for one value at a time, and only
// after the size has been checked. A value that cannot be read throws std::runtime_error.
class EbmlReader {
 public:
  explicit EbmlReader(ComPtr<IAsyncReader> reader) : io_(std::move(reader)) {}

  // The EBML header, when it begins within the first bytes.
  std::optional<EbmlNode> FindHeader();
  // The element at `offset`, at the top level of the file, when it is of the class `type`.
  std::optional<EbmlNode> TopLevelAt(int64_t offset, const libebml::EbmlCallbacks& type);
  // The first element between `offset` and `end`, read as a child of an element of class `parent`.
  // Empty at the end and when reading fails.
  std::optional<EbmlNode> ChildAt(const libebml::EbmlCallbacks& parent, int64_t offset,
                                  int64_t end);
  // Throws when a child's header cannot be read, and when `parent` was cut short: only the
  // segment and its clusters may end early and still be read.
  void ForEachChild(const EbmlNode& parent, const std::function<void(EbmlNode&)>& visit);

  // These are for elements of the matching kind. Numbers too large for the result saturate.
  int64_t Unsigned(EbmlNode& node);
  int32_t Unsigned32(EbmlNode& node);
  double Float(EbmlNode& node);
  std::string Text(EbmlNode& node);
  std::span<const std::byte> Binary(EbmlNode& node);  // Owned by `node`.
  // A Block or SimpleBlock, whose lacing libmatroska undoes as it reads; empty for a block whose
  // header it cannot take.
  std::optional<std::span<const std::byte>> Block(EbmlNode& node);

 private:
  std::optional<EbmlNode> MakeNode(libebml::EbmlElement* found, int64_t limit, bool of_upper_level);
  template <class Value>
  Value& Read(EbmlNode& node);

  AsyncReaderIO io_;
};

}  // namespace tarvo
