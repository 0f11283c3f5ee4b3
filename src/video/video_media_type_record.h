// Which decoded picture layouts the H.264 decoder may offer, remembered across runs: some renderers
// and display drivers crash on a particular layout, so a layout that was in use when the process
// died is not offered again, and one that has shown enough pictures is preferred.
#pragma once

#include <guiddef.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// The file, in the data folder: one line per layout, "{GUID}|flag\n", flag 0 for one that was
// connected and not yet confirmed, 1 for the confirmed one.
inline constexpr wchar_t kVideoMediaTypeRecordFile[] = L"video_mediatype_record.dat";

// A connection that delivers this many pictures confirms its layout.
inline constexpr int kConfirmingPictures = 120;

// Has no lock: Load, OnConnect and OnDisconnect come from the thread that builds or tears down the
// graph, OnFrameDelivered from the decoder's streaming thread while the output is connected.
class VideoMediaTypeRecord {
 public:
  // From the global settings' data folder; nothing again once loaded. Without the folder the
  // record stays inactive, offers the defaults and writes nothing.
  void Load(const std::vector<GUID>& defaults);
  void LoadFrom(const std::vector<GUID>& defaults, const std::wstring& data_folder);

  void OnConnect(const GUID& subtype);
  void OnFrameDelivered();
  void OnDisconnect();

  // Most preferred first.
  std::vector<GUID> preference() const { return preference_; }
  bool Prefers(const GUID& subtype) const;
  const GUID& current() const { return current_; }
  bool active() const { return active_; }

 private:
  void Parse(std::string_view text);
  void Save() const;

  std::vector<GUID> preference_;
  std::vector<GUID> unconfirmed_;
  int delivered_ = 0;
  GUID pending_ = {};
  GUID current_ = {};
  bool active_ = false;
  std::wstring path_;
};

// The process's own.
VideoMediaTypeRecord& GetVideoMediaTypeRecord();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in either case, and nothing else.
std::optional<GUID> ParseRegistryGuid(std::string_view text);
std::string FormatRegistryGuid(const GUID& guid);

}  // namespace tarvo
