/*
 * Checks that ByteReader reads back what ByteWriter wrote in either byte order, and that reading
 * past the end yields zero and fails the reader for good.
 */
#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include "base/byte_writer.h"

namespace base {
namespace {

using namespace std::string_view_literals;

TEST(ByteReader, ReadsWhatTheWriterWroteInBothByteOrders) {
  ByteWriter out;
  out.U16LE(0x0201).U32BE(0x03040506).U64LE(0xF0E0D0C0B0A09080).Text("ab");
  EXPECT_EQ(ByteReader(out.bytes()).Text(7), "\1\2\3\4\5\6\x80"sv);

  ByteReader in(out.bytes());
  EXPECT_EQ(in.U16BE(), 0x0102);
  EXPECT_EQ(in.U32LE(), 0x06050403u);
  EXPECT_EQ(in.U64BE(), 0x8090A0B0C0D0E0F0u);
  EXPECT_EQ(in.Text(2), "ab");
  EXPECT_TRUE(in.ok());
}

TEST(ByteReader, FailsForGoodAtTheEnd) {
  ByteReader short_field("\1\2\3"sv);
  EXPECT_EQ(short_field.U32LE(), 0u);
  // Going back does not clear the failure: U8 gives 0 although the byte there is 1.
  short_field.Seek(0);
  EXPECT_EQ(short_field.U8(), 0);
  EXPECT_FALSE(short_field.ok());

  ByteReader huge_size("\1\2\3"sv);
  EXPECT_FALSE(huge_size.Sub(0x100000001).ok());  // Would be 1 if cut to 32 bits.

  // A failed part leaves the outer reader intact and just past it.
  ByteReader outer("\1\2\3"sv);
  EXPECT_EQ(outer.Sub(1).U16LE(), 0);
  EXPECT_EQ(outer.U16BE(), 0x0203);
}

}  // namespace
}  // namespace base
