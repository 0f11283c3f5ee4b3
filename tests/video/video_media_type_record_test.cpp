#include "video/video_media_type_record.h"

#include <gmock/gmock.h>

#include "filter_base/media_subtypes.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

const GUID kNv12 = SubtypeFromTag(FourCC("NV12"));
const GUID kYv12 = SubtypeFromTag(FourCC("YV12"));
const GUID kYuy2 = SubtypeFromTag(FourCC("YUY2"));
const std::vector<GUID> kDefaults = {kNv12, kYv12, kYuy2};

std::string Line(const GUID& subtype, int flag) {
  return FormatRegistryGuid(subtype) + "|" + std::to_string(flag) + "\n";
}

struct Folder {
  std::filesystem::path path = TempDir() / "data";
  Folder() { std::filesystem::create_directories(path); }
  std::filesystem::path file() const { return path / kVideoMediaTypeRecordFile; }
  VideoMediaTypeRecord Loaded(const std::string& contents) const {
    if (!contents.empty()) WriteText(file(), contents);
    VideoMediaTypeRecord record;
    record.LoadFrom(kDefaults, path.wstring());
    return record;
  }
};

TEST(VideoMediaTypeRecordTest, ReadsTheFile) {
  const Folder folder;
  struct Case {
    std::string contents;
    std::vector<GUID> preference;
  };
  const Case cases[] = {
      {"", kDefaults},
      {Line(kNv12, 0), {kYv12, kYuy2}},
      {Line(kYuy2, 1), {kYuy2, kNv12, kYv12}},
      {Line(kYv12, 2), {kNv12, kYuy2}},
      // Lower case is read too; of two confirmed lines the last wins.
      {"{3231564e-0000-0010-8000-00aa00389b71}|1\n" + Line(kYuy2, 1), {kYuy2, kNv12, kYv12}},
      // Three fields, a blank line, a flag that is not a number and a broken GUID are ignored.
      {Line(kNv12, 0).substr(0, 38) + "|0|1\n\n" + FormatRegistryGuid(kYv12) + "|x\n{3231564E}|0\n",
       kDefaults},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(folder.file());
    const VideoMediaTypeRecord record = folder.Loaded(c.contents);
    EXPECT_TRUE(record.active());
    EXPECT_EQ(record.preference(), c.preference) << c.contents;
  }
}

// Deaths that had nothing to do with the layouts can condemn them all; then the record starts
// again rather than leave the decoder nothing to offer.
TEST(VideoMediaTypeRecordTest, StartsAgainWhenNoLayoutIsLeft) {
  const Folder folder;
  for (const std::string& contents : {Line(kNv12, 0) + Line(kYv12, 0) + Line(kYuy2, 0),
                                      Line(kNv12, 0) + Line(kYv12, 2) + Line(kYuy2, 0)}) {
    VideoMediaTypeRecord record = folder.Loaded(contents);
    EXPECT_EQ(record.preference(), kDefaults) << contents;
    EXPECT_EQ(ReadText(folder.file()), "") << contents;
    // And it goes on as a new one: the first layout is condemned again until it is confirmed.
    record.OnConnect(kNv12);
    EXPECT_EQ(ReadText(folder.file()), Line(kNv12, 0));
    for (int i = 0; i < kConfirmingPictures; ++i) record.OnFrameDelivered();
    EXPECT_EQ(ReadText(folder.file()), Line(kNv12, 1));
  }
}

// A layout that delivers its 120th picture is confirmed; one whose process dies before that is
// dropped on the next run; one disconnected early is forgotten.
TEST(VideoMediaTypeRecordTest, ConfirmsCondemnsAndForgets) {
  const Folder folder;
  VideoMediaTypeRecord first = folder.Loaded("");
  first.OnConnect(kYv12);
  EXPECT_EQ(ReadText(folder.file()), Line(kYv12, 0));
  for (int i = 0; i < 119; ++i) first.OnFrameDelivered();
  // Dying here: the next run drops YV12.
  EXPECT_EQ(folder.Loaded("").preference(), (std::vector<GUID>{kNv12, kYuy2}));
  first.OnFrameDelivered();
  EXPECT_EQ(ReadText(folder.file()), Line(kYv12, 1));
  EXPECT_EQ(folder.Loaded("").preference(), (std::vector<GUID>{kYv12, kNv12, kYuy2}));
  first.OnDisconnect();
  EXPECT_EQ(ReadText(folder.file()), Line(kYv12, 1));

  VideoMediaTypeRecord second = folder.Loaded("");
  second.OnConnect(kYv12);  // The confirmed one: nothing changes.
  EXPECT_EQ(ReadText(folder.file()), Line(kYv12, 1));
  second.OnDisconnect();
  second.OnConnect(kNv12);
  for (int i = 0; i < 50; ++i) second.OnFrameDelivered();
  EXPECT_EQ(ReadText(folder.file()), Line(kNv12, 0) + Line(kYv12, 1));
  second.OnDisconnect();
  EXPECT_EQ(ReadText(folder.file()), Line(kYv12, 1));
  EXPECT_EQ(second.preference(), (std::vector<GUID>{kYv12, kNv12, kYuy2}));
  EXPECT_FALSE(std::filesystem::exists(folder.file().string() + ".new"));
}

TEST(VideoMediaTypeRecordTest, StaysInactiveWithoutADataFolder) {
  VideoMediaTypeRecord record;
  record.LoadFrom(kDefaults, (TempDir() / "missing").wstring());
  EXPECT_FALSE(record.active());
  record.OnConnect(kNv12);
  EXPECT_EQ(record.preference(), kDefaults);
  EXPECT_FALSE(std::filesystem::exists(TempDir() / "missing"));
}

TEST(VideoMediaTypeRecordTest, FormatsAndParsesRegistryGuids) {
  EXPECT_EQ(FormatRegistryGuid(kNv12), "{3231564E-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(ParseRegistryGuid(FormatRegistryGuid(kYuy2)), kYuy2);
  for (const char* bad :
       {"3231564E-0000-0010-8000-00AA00389B71", "{3231564E-0000-0010-8000-00AA00389B7}",
        "{3231564E+0000-0010-8000-00AA00389B71}", "{3231564G-0000-0010-8000-00AA00389B71}"}) {
    EXPECT_FALSE(ParseRegistryGuid(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarvo::test
