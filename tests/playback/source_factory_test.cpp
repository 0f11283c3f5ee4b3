/*
 * Checks that CreateMediaSource picks the kind of stream by the size of the file, and that an
 * ordinary file's output pin offers its length but no buffering interface.
 */
#include <gmock/gmock.h>

#include <vector>

#include "filter_base/pin_walkers.h"
#include "playback/source_factory.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

// Files of 44 bytes or fewer are taken for the track files of an audio CD, which name a drive.
TEST(SourceFactoryTest, ChoosesTheStreamByTheFileSize) {
  struct Case {
    size_t size;
    HRESULT result;
  };
  // The two sizes lie on either side of the limit. The 44 zero bytes under the name "sized" name
  // no track, so opening them fails; one byte more makes an ordinary file.
  for (const Case test : {Case{44, E_FAIL}, Case{45, S_OK}}) {
    SCOPED_TRACE(test.size);
    const auto path = WriteBytes(TempDir() / "sized", std::vector<std::byte>(test.size));
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(CreateMediaSource(path.wstring(), &source), test.result);
    EXPECT_EQ(source != nullptr, test.result == S_OK);
    // The failed case ends here, so the checks below see only the 45-byte file.
    if (!source) continue;

    ComPtr<IPin> pin;
    ASSERT_EQ(GetFirstPinByDirection(&pin, source.get(), PINDIR_OUTPUT), S_OK);
    ComPtr<ISourceStream> stream;
    ASSERT_EQ(pin->QueryInterface(ISourceStream::kIid, reinterpret_cast<void**>(&stream)), S_OK);
    int64_t length = 0;
    EXPECT_EQ(stream->GetLength(&length), S_OK);
    EXPECT_EQ(length, 45);
    ComPtr<ISourceStreamBuffering> buffering;
    EXPECT_EQ(
        pin->QueryInterface(ISourceStreamBuffering::kIid, reinterpret_cast<void**>(&buffering)),
        E_NOINTERFACE);
  }
}

}  // namespace
}  // namespace tarvo::test
