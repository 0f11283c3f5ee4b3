/*
 * Checks the file and memory streams, the exact read, and the pin through which a media source
 * reads a stream. Most stream tests go through ReadFrom, which gathers result, count and position
 * after one read, so that they can check that a refused or short read moved the position only by
 * what it delivered. The file tests each open a file of 200,000 patterned bytes. The last two
 * tests use a stream that misreports its reads, to show that the callers above it check counts and
 * seeks themselves.
 */
#include <gmock/gmock.h>

#include <array>
#include <fstream>

#include "filter_base/mem_allocator.h"
#include "sources/file_stream.h"
#include "sources/media_source.h"
#include "sources/memory_stream.h"
#include "sources/stream_io.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

// The pattern doesn't repeat at block distances: byte 0 is 0, byte 256 is 1, and byte 65,536 is 5
// because 65,536 / 251 is 261. A read served from the wrong block then fails the comparison.
std::vector<std::byte> Counting(size_t size) {
  std::vector<std::byte> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>(i * 7 + i / 251);
  return bytes;
}

struct ReadResult {
  HRESULT result;
  uint32_t count;
  int64_t position;
};

ReadResult ReadFrom(ISourceStream& stream, std::span<std::byte> out, int32_t count) {
  // Neither 12345 nor the -1 below is a value that these tests expect, so a stream that leaves its
  // outputs unwritten is noticed.
  uint32_t got = 12345;
  const HRESULT result = stream.Read(out.data(), count, &got);
  int64_t position = -1;
  stream.GetPosition(&position);
  return {result, got, position};
}

class FileStreamTest : public testing::Test {
 protected:
  const std::vector<std::byte> bytes_ = Counting(200'000);
  // The file has to be written before `stream_` opens it, and `bytes_` filled before that, so
  // these members keep this order.
  const std::filesystem::path path_ = WriteBytes(TempDir() / "bytes", bytes_);
  const ComPtr<ISourceStream> stream_ = OpenFileStream(path_.wstring());
  std::vector<std::byte> out_ = std::vector<std::byte>(100'000);
};

TEST_F(FileStreamTest, AnAbortedReadDeliversNothingUntilTheResume) {
  ASSERT_TRUE(stream_);
  stream_->Abort();
  const ReadResult aborted = ReadFrom(*stream_, out_, 10);
  EXPECT_EQ(aborted.result, S_FALSE);
  EXPECT_EQ(aborted.count, 0u);
  EXPECT_EQ(aborted.position, 0);
  stream_->Resume();
  const ReadResult resumed = ReadFrom(*stream_, out_, 10);
  EXPECT_EQ(resumed.result, S_OK);
  EXPECT_EQ(resumed.count, 10u);
  EXPECT_TRUE(std::equal(out_.begin(), out_.begin() + 10, bytes_.begin()));
}

TEST_F(FileStreamTest, AReadThatMeetsTheEndDeliversWhatThereIs) {
  // Four bytes are left of the ten asked. The file stream reports E_FAIL but still delivers them,
  // sets the count and moves to the end, so a caller has to look at the count even after a
  // failure. The memory stream returns S_OK in the same case.
  ASSERT_EQ(stream_->Seek(199'996), S_OK);
  const ReadResult read = ReadFrom(*stream_, out_, 10);
  EXPECT_EQ(read.result, E_FAIL);
  EXPECT_EQ(read.count, 4u);
  EXPECT_EQ(read.position, 200'000);
  EXPECT_TRUE(std::equal(out_.begin(), out_.begin() + 4, bytes_.end() - 4));
  bool at_end = false;
  EXPECT_EQ(stream_->IsEndOfStream(&at_end), S_OK);
  EXPECT_TRUE(at_end);
}

TEST_F(FileStreamTest, ReadsOfAnySizeDeliverTheFileInOrder) {
  // Below the window's size, exactly it and above it, and across its edge.
  size_t offset = 0;
  // The first two reads end exactly at 65,536 and the third starts on that edge. The sizes add up
  // to 196,712, short of the file's 200,000 bytes, so no read meets the end. The last one shows
  // that a count of 0 succeeds and moves nothing.
  for (const int32_t count : {1, 65'535, 3, 65'536, 65'537, 100, 0}) {
    const ReadResult read = ReadFrom(*stream_, out_, count);
    EXPECT_EQ(read.result, S_OK) << count;
    ASSERT_EQ(read.count, static_cast<uint32_t>(count));
    EXPECT_TRUE(std::equal(out_.begin(), out_.begin() + count, bytes_.begin() + offset)) << count;
    offset += count;
    EXPECT_EQ(read.position, static_cast<int64_t>(offset));
  }
}

TEST_F(FileStreamTest, ASeekBackIntoTheWindowRereadsItWithoutTheFile) {
  ASSERT_EQ(ReadFrom(*stream_, out_, 100).result, S_OK);
  // Changing the file shows whether the bytes come from it again.
  {
    // Opening for both input and output keeps the rest of the file, where output alone would empty
    // it. The block closes the file, so the new bytes are written out before the stream reads
    // again.
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    file.write("XXXXXXXX", 8);
  }
  // Position 2 lies in what the first read loaded, so the old bytes are expected although the file
  // now holds X there.
  ASSERT_EQ(stream_->Seek(2), S_OK);
  ASSERT_EQ(ReadFrom(*stream_, out_, 4).result, S_OK);
  EXPECT_TRUE(std::equal(out_.begin(), out_.begin() + 4, bytes_.begin() + 2));
  // Seeking out of the window and back, with no read between, is enough to have the start loaded
  // from the file again.
  ASSERT_EQ(stream_->Seek(100'000), S_OK);
  ASSERT_EQ(stream_->Seek(0), S_OK);
  ASSERT_EQ(ReadFrom(*stream_, out_, 1).result, S_OK);
  EXPECT_EQ(out_[0], std::byte{'X'});
}

TEST_F(FileStreamTest, RefusesNegativeCountsAndPositions) {
  const ReadResult read = ReadFrom(*stream_, out_, -1);
  EXPECT_TRUE(FAILED(read.result));
  EXPECT_EQ(read.count, 0u);
  EXPECT_EQ(read.position, 0);
  EXPECT_EQ(stream_->Seek(-1), E_FAIL);
  // The refused read and seek left the position at 0, so one byte read ends at 1.
  EXPECT_EQ(ReadFrom(*stream_, out_, 1).position, 1);
}

TEST(MemoryStreamTest, ReadsUpToItsEnd) {
  const std::vector<std::byte> bytes = Counting(10);
  const ComPtr<ISourceStream> stream = CreateMemoryStream(bytes);
  std::array<std::byte, 20> out;
  const ReadResult all = ReadFrom(*stream, out, 20);
  EXPECT_EQ(all.result, S_OK);
  // Ten bytes of the twenty asked still count as success here. Only a read that starts at the end
  // fails, as the one after byte 9 does.
  EXPECT_EQ(all.count, 10u);
  ASSERT_EQ(stream->Seek(9), S_OK);
  EXPECT_EQ(ReadFrom(*stream, out, 5).count, 1u);
  EXPECT_EQ(out[0], bytes[9]);
  EXPECT_EQ(ReadFrom(*stream, out, 5).result, E_FAIL);
  EXPECT_EQ(stream->Seek(-1), E_FAIL);
  // The refused seek left the position at the end, so there is still nothing to read.
  EXPECT_EQ(ReadFrom(*stream, out, 5).result, E_FAIL);
  // Away from the end, so that the next two failures come from the negative count and the null
  // pointer alone.
  ASSERT_EQ(stream->Seek(0), S_OK);
  EXPECT_EQ(ReadFrom(*stream, out, -5).result, E_FAIL);
  EXPECT_EQ(stream->Read(out.data(), 5, nullptr), E_FAIL);
}

// A stream that delivers fewer bytes than asked while claiming success, and that cannot seek.
class LyingStream : public Unknown<ISourceStream> {
 public:
  HRESULT __stdcall Abort() override { return S_OK; }
  HRESULT __stdcall Resume() override { return S_OK; }
  HRESULT __stdcall GetLength(int64_t* length) override { return *length = 1000, S_OK; }
  HRESULT __stdcall GetPosition(int64_t* position) override { return *position = 0, S_OK; }
  HRESULT __stdcall IsEndOfStream(bool* at_end) override { return *at_end = false, S_OK; }
  HRESULT __stdcall Read(void* buffer, int32_t count, uint32_t* bytes_read) override {
    ++reads;
    *bytes_read = count / 2;
    return S_OK;
  }
  // Position 0 is accepted, so a test can choose whether the seek or the read is what goes wrong.
  HRESULT __stdcall Seek(int64_t position) override { return position == 0 ? S_OK : E_FAIL; }

  int reads = 0;
};

TEST(StreamIoTest, AnExactReadChecksTheCount) {
  const auto stream = MakeCom<LyingStream>();
  std::array<std::byte, 8> out;
  // Eight bytes are asked and four reported with S_OK, so a check of the result alone would accept
  // a half-filled buffer.
  EXPECT_FALSE(ReadExactly(*stream, out));
}

TEST(MediaSourceTest, ReadsFailWhereTheStreamCannotSeek) {
  const auto stream = MakeCom<LyingStream>();
  const auto source = MakeCom<MediaSource>();
  ASSERT_EQ(source->pin().AttachStream(stream), S_OK);
  // A pin takes one stream; a second is refused, and the checks below still run against the first.
  EXPECT_EQ(source->pin().AttachStream(CreateMemoryStream({})), E_UNEXPECTED);
  MediaSourceOutputPin& pin = source->pin();

  std::array<BYTE, 16> buffer;
  EXPECT_TRUE(FAILED(pin.SyncRead(500, 16, buffer.data())));
  // The failed seek to 500 has to end the request before any read, or the bytes at the wrong
  // position would be handed out as those at 500.
  EXPECT_EQ(stream->reads, 0);
  // From the start, where the seek works, the short read that claims success is not believed.
  EXPECT_NE(pin.SyncRead(0, 16, buffer.data()), S_OK);

  const auto allocator = MakeCom<base_classes_port::MemAllocator>();
  ALLOCATOR_PROPERTIES wanted = {.cBuffers = 1, .cbBuffer = 16, .cbAlign = 1};
  ALLOCATOR_PROPERTIES granted;
  ASSERT_EQ(allocator->SetProperties(&wanted, &granted), S_OK);
  // The allocator hands out buffers only once it is committed, and commits only after its
  // properties are set.
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // Byte offsets times 10,000,000: 4,096 bytes do not fit a sample of 16.
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 4096 * REFERENCE_TIME{10'000'000};
  sample->SetTime(&start, &stop);
  // The read from the start has already raised the count, so the checks below compare with this
  // value and not with 0.
  const int reads = stream->reads;
  EXPECT_TRUE(FAILED(pin.SyncReadAligned(sample.get())));
  EXPECT_EQ(stream->reads, reads);
  // Eight bytes fit the sample, so this time the refusal comes from the seek to 500 and not from
  // the size.
  start = 500 * REFERENCE_TIME{10'000'000};
  stop = start + 8 * REFERENCE_TIME{10'000'000};
  sample->SetTime(&start, &stop);
  EXPECT_TRUE(FAILED(pin.SyncReadAligned(sample.get())));
  EXPECT_EQ(stream->reads, reads);

  LONGLONG total = 0;
  LONGLONG available = 0;
  EXPECT_EQ(pin.Length(&total, &available), S_OK);
  EXPECT_EQ(total, 1000);
  EXPECT_EQ(available, 1000);
}

}  // namespace
}  // namespace tarvo::test
