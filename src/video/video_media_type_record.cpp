/*
 * Keeps the list of offered layouts in step with a small text file. Loading starts from the
 * caller's defaults and lets the file's lines strike out or promote entries. A connection then
 * puts its layout on trial by writing it down as unconfirmed, delivered pictures are counted until
 * it is confirmed, and a disconnect before that withdraws the entry. Until a load has found its
 * folder, the three event calls return at once.
 */
#include "video/video_media_type_record.h"

#include <windows.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/player_settings.h"
#include "core/singleton.h"

namespace tarvo {
namespace {

constexpr size_t kGuidTextLength = 38;

std::optional<uint64_t> Hex(std::string_view digits) {
  uint64_t value = 0;
  for (const char c : digits) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    // One digit is four bits: "1F" goes 0, 1, then 1 * 16 + 15 = 31. Callers pass at most eight
    // digits, so nothing is shifted out.
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

template <class Container>
bool Contains(const Container& list, const GUID& guid) {
  return std::find(list.begin(), list.end(), guid) != list.end();
}

void Erase(std::vector<GUID>& list, const GUID& guid) { std::erase(list, guid); }

std::optional<int> ParseFlag(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end must be reached too, so "1\r" from a file with CRLF lines is refused and its line
  // skipped.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Splits at every `separator`, keeping empty fields.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find(separator, begin);
    fields.push_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) return fields;
    begin = end + 1;
  }
}

bool DirectoryExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // The failure value has all bits set, the directory bit among them, so it has to be ruled out
  // first.
  return attributes != INVALID_FILE_ATTRIBUTES && attributes & FILE_ATTRIBUTE_DIRECTORY;
}

}  // namespace

std::optional<GUID> ParseRegistryGuid(std::string_view text) {
  // The length check comes first because the fixed offsets below rely on it.
  if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') {
    return std::nullopt;
  }
  for (const size_t dash : {9u, 14u, 19u, 24u}) {
    if (text[dash] != '-') return std::nullopt;
  }
  const auto data1 = Hex(text.substr(1, 8));
  const auto data2 = Hex(text.substr(10, 4));
  const auto data3 = Hex(text.substr(15, 4));
  if (!data1 || !data2 || !data3) return std::nullopt;
  GUID guid = {static_cast<uint32_t>(*data1), static_cast<uint16_t>(*data2),
               static_cast<uint16_t>(*data3)};
  for (size_t i = 0; i < 8; ++i) {
    // Skips the dash at 24: bytes 0 and 1 start at 20 and 22, bytes 2 to 7 at 25 to 35.
    const size_t at = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
    const auto byte = Hex(text.substr(at, 2));
    if (!byte) return std::nullopt;
    guid.Data4[i] = static_cast<uint8_t>(*byte);
  }
  return guid;
}

std::string FormatRegistryGuid(const GUID& guid) {
  char text[kGuidTextLength + 1];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

void VideoMediaTypeRecord::Load(const std::vector<GUID>& defaults) {
  if (active_) return;
  LoadFrom(defaults, PlayerSettings::Get().GetDataFolder());
}

void VideoMediaTypeRecord::LoadFrom(const std::vector<GUID>& defaults,
                                    const std::wstring& data_folder) {
  if (active_) return;
  // Set before the folder is looked at, so that an inactive record still has layouts to offer.
  preference_ = defaults;
  // The next filter tries again.
  if (data_folder.empty() || !DirectoryExists(data_folder)) return;
  path_ = data_folder;
  if (path_.back() != L'\\' && path_.back() != L'/') path_ += L'\\';
  path_ += kVideoMediaTypeRecordFile;
  std::ifstream file(std::filesystem::path(path_), std::ios::binary);
  if (file) Parse(std::string(std::istreambuf_iterator<char>(file), {}));
  // Closed before the Save below, as Windows can refuse to replace a file that is still open.
  file.close();
  active_ = true;
  // Every layout condemned, most likely by deaths that had nothing to do with them (a crash
  // elsewhere, a kill): refusing video for good helps nobody, so the record starts again.
  if (preference_.empty()) {
    preference_ = defaults;
    unconfirmed_.clear();
    current_ = GUID{};
    Save();
  }
}

void VideoMediaTypeRecord::Parse(std::string_view text) {
  for (const std::string_view line : Split(text, '\n')) {
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = Split(line, '|');
    if (fields.size() != 2) continue;
    const std::optional<GUID> subtype = ParseRegistryGuid(fields[0]);
    const std::optional<int> flag = ParseFlag(fields[1]);
    if (!subtype || !flag) continue;
    // Taken out whatever the flag, so the insertion below cannot leave a duplicate. With defaults
    // A, B, C, the lines B|0 and C|1 give C, A.
    Erase(preference_, *subtype);
    if (*flag == 0) {
      unconfirmed_.push_back(*subtype);
    } else if (*flag == 1) {
      preference_.insert(preference_.begin(), *subtype);
      current_ = *subtype;
    }
  }
}

bool VideoMediaTypeRecord::Prefers(const GUID& subtype) const {
  return Contains(preference_, subtype);
}

void VideoMediaTypeRecord::OnConnect(const GUID& subtype) {
  if (!active_) return;
  delivered_ = 0;
  // The confirmed layout needs no new trial, and nothing is written for it.
  if (subtype == current_) return;
  pending_ = subtype;
  if (Contains(unconfirmed_, subtype)) return;
  // Written before the first picture: should the process die now, the next run drops the layout.
  unconfirmed_.push_back(subtype);
  Save();
}

void VideoMediaTypeRecord::OnFrameDelivered() {
  // The count stops at one past the limit, so it cannot overflow in a long playback and only the
  // 120th picture gets further than the next line.
  if (!active_ || delivered_ > kConfirmingPictures) return;
  if (++delivered_ != kConfirmingPictures) return;
  if (!Contains(unconfirmed_, pending_)) return;
  Erase(unconfirmed_, pending_);
  if (!Contains(preference_, pending_)) return;
  Erase(preference_, pending_);
  preference_.insert(preference_.begin(), pending_);
  current_ = pending_;
  Save();
}

void VideoMediaTypeRecord::OnDisconnect() {
  if (!active_) return;
  // An orderly end after, say, 30 pictures proves nothing against the layout, so its entry goes
  // and the next run can offer it again.
  if (delivered_ < kConfirmingPictures && Contains(unconfirmed_, pending_)) {
    Erase(unconfirmed_, pending_);
    Save();
  }
  delivered_ = 0;
  pending_ = {};
}

void VideoMediaTypeRecord::Save() const {
  std::string text;
  for (const GUID& subtype : unconfirmed_) text += FormatRegistryGuid(subtype) + "|0\n";
  // A null GUID means that no layout has been confirmed yet.
  if (current_ != GUID_NULL) text += FormatRegistryGuid(current_) + "|1\n";
  // Written beside the record and put in its place in one step, so that a process that dies while
  // saving leaves the old record or the new one, never half of either.
  const std::wstring temporary = path_ + L".new";
  {
    std::ofstream file(std::filesystem::path(temporary), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.flush();
    // The flush brings out a failed write before this test; the old record then stays as it was.
    // Leaving the block closes the file, which the move needs.
    if (!file) return;
  }
  MoveFileExW(temporary.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

VideoMediaTypeRecord& GetVideoMediaTypeRecord() { return Singleton<VideoMediaTypeRecord>::Get(); }

}  // namespace tarvo
