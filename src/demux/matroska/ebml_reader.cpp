/*
 * Reads EBML elements one at a time, seeking to a given file offset first, so the file position
 * left by one call means nothing to the next. FindHeader, TopLevelAt and ChildAt read an element's
 * header and have MakeNode fix where its data starts and ends. The value getters go through Read,
 * which loads the data only when those bounds agree with the size the element claims.
 */
#include "demux/matroska/ebml_reader.h"

#include <ebml/EbmlBinary.h>
#include <ebml/EbmlFloat.h>
#include <ebml/EbmlHead.h>
#include <ebml/EbmlString.h>
#include <ebml/EbmlUInteger.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace tarvo {
namespace {

using libebml::EbmlElement;

constexpr uint64_t kAnySize = std::numeric_limits<int64_t>::max();
// For a download of unknown length, against which no size can be checked. Far above any real frame.
constexpr int64_t kMaxValueSize = 64 << 20;

// Unsigned32 saturates twice: 5,000,000,000 passes the 64-bit step and ends as 2,147,483,647. A
// negative input would turn into a huge unsigned number, but Unsigned returns none.
template <class Integer>
Integer Saturate(uint64_t value) {
  return static_cast<Integer>(std::min<uint64_t>(value, std::numeric_limits<Integer>::max()));
}

}  // namespace

std::optional<EbmlNode> EbmlReader::FindHeader() {
  std::array<char, 40> start;
  io_.setFilePointer(0);
  if (io_.read(start.data(), start.size()) == 0) return std::nullopt;
  const size_t offset = std::string_view(start.data(), start.size()).find("\x1A\x45\xDF\xA3");
  if (offset == std::string_view::npos) return std::nullopt;
  return TopLevelAt(static_cast<int64_t>(offset), EBML_INFO(libebml::EbmlHead));
}

std::optional<EbmlNode> EbmlReader::TopLevelAt(int64_t offset, const libebml::EbmlCallbacks& type) {
  io_.setFilePointer(offset);
  std::optional<EbmlNode> node =
      MakeNode(EbmlElement::FindNextID(io_, type, kAnySize), io_.Length(), false);
  // libebml returns a dummy when the ID found is not that of `type`.
  if (!node || node->element->IsDummy()) return std::nullopt;
  return node;
}

std::optional<EbmlNode> EbmlReader::ChildAt(const libebml::EbmlCallbacks& parent, int64_t offset,
                                            int64_t end) {
  if (offset >= end) return std::nullopt;
  io_.setFilePointer(offset);
  // Raised by libebml when the element belongs to an ancestor of `parent`, which is how a parent
  // of unknown size ends.
  int levels_up = 0;
  // The size is checked in MakeNode: a file that was cut off still plays as far as it goes.
  EbmlElement* found =
      EbmlElement::FindNextElement(io_, EBML_INFO_CONTEXT(parent), levels_up, kAnySize, true);
  return MakeNode(found, end, levels_up > 0);
}

void EbmlReader::ForEachChild(const EbmlNode& parent, const std::function<void(EbmlNode&)>& visit) {
  if (parent.cut_short) throw std::runtime_error("Element larger than its parent");
  for (int64_t offset = parent.data_start; offset < parent.end;) {
    std::optional<EbmlNode> child = ChildAt(parent.element->Generic(), offset, parent.end);
    if (!child) throw std::runtime_error("Unreadable element");
    if (child->of_upper_level) return;
    visit(*child);
    // The visitor may move the file position, since ChildAt seeks anew. A child ends past its own
    // header, so the loop advances.
    offset = child->end;
  }
}

int64_t EbmlReader::Unsigned(EbmlNode& node) {
  return Saturate<int64_t>(Read<libebml::EbmlUInteger>(node).GetValue());
}

int32_t EbmlReader::Unsigned32(EbmlNode& node) { return Saturate<int32_t>(Unsigned(node)); }

double EbmlReader::Float(EbmlNode& node) { return Read<libebml::EbmlFloat>(node).GetValue(); }

std::string EbmlReader::Text(EbmlNode& node) { return Read<libebml::EbmlString>(node).GetValue(); }

std::span<const std::byte> EbmlReader::Binary(EbmlNode& node) {
  const auto& value = Read<libebml::EbmlBinary>(node);
  return std::as_bytes(std::span(value.GetBuffer(), static_cast<size_t>(value.GetSize())));
}

std::optional<std::span<const std::byte>> EbmlReader::Block(EbmlNode& node) {
  // The track number (an EBML number of up to 8 bytes), the time code, the flags and, when the
  // block is laced, the count of frames less one.
  std::array<uint8_t, 12> head{};
  const int64_t available = std::min<int64_t>(head.size(), node.end - node.data_start);
  io_.setFilePointer(node.data_start);
  if (available <= 0 || io_.read(head.data(), static_cast<size_t>(available)) == 0) {
    // An empty result makes ClusterReader pass over this one block, where an exception would end
    // the read.
    return std::nullopt;
  }
  // The leading zero bits give the length of the track number. 0x81 has none: 1 byte, flags at 3,
  // frame count at 4. 0x40 has one: 2 bytes, flags at 4, frame count at 5.
  const int number_length = std::countl_zero(head[0]) + 1;
  const int flags_at = number_length + 2;
  if (number_length <= 8 && flags_at < available && (head[flags_at] & 0x06) != 0) {
    // libmatroska counts 256 laced frames with an 8-bit index, which never gets there.
    if (flags_at + 1 >= available || head[flags_at + 1] == 0xFF) return std::nullopt;
  }
  return Binary(node);
}

std::optional<EbmlNode> EbmlReader::MakeNode(EbmlElement* found, int64_t limit,
                                             bool of_upper_level) {
  // Takes ownership first, so that the early return frees the element.
  std::unique_ptr<EbmlElement> element(found);
  const auto data_start = static_cast<int64_t>(io_.getFilePointer());
  if (!element || data_start > limit) return std::nullopt;
  const bool finite = element->IsFiniteSize();
  const int64_t size = Saturate<int64_t>(finite ? element->GetSize() : kAnySize);
  // With data at 1000 and a limit of 5000, a claimed size of 6000 gives end 5000 and cut_short; an
  // unknown size gives the same end without it. The size is compared with the room left, because
  // data_start + size could overflow.
  return EbmlNode{.element = std::move(element),
                  .data_start = data_start,
                  .end = data_start + std::min(size, limit - data_start),
                  .of_upper_level = of_upper_level,
                  .cut_short = finite && size > limit - data_start};
}

template <class Value>
Value& EbmlReader::Read(EbmlNode& node) {
  auto* value = dynamic_cast<Value*>(node.element.get());
  const int64_t size = node.end - node.data_start;
  // Turns away an element of another class, and one that MakeNode has clipped, before libebml
  // takes memory for it.
  if (!value || size > kMaxValueSize || std::cmp_not_equal(size, node.element->GetSize())) {
    throw std::runtime_error("Element larger than its parent");
  }
  io_.setFilePointer(node.data_start);
  value->ReadData(io_);
  // ReadData may get fewer bytes than it asked for; the file position shows it.
  if (std::cmp_not_equal(io_.getFilePointer(), node.end)) throw std::runtime_error("Short read");
  return *value;
}

}  // namespace tarvo
