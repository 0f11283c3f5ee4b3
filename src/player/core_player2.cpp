/*
 * Opening, volume and settings calls for the player whose requests carry a tag chosen by the host.
 * Open accepts disc paths alone and passes their stream to OpenStream; other sources come in as a
 * ready stream or a download. Volume and mute changes go to the playback first and then to the
 * reporter.
 */
#include "player/core_player2.h"

#include <exception>

#include "sacd/super_cd_stream.h"
#include "sources/cd_stream.h"

namespace tarvo::core_player2 {
namespace {

// The stream of an audio-CD track or an SACD source; null for any other path.
ComPtr<ISourceStream> OpenDiscStream(const std::wstring& path, int sacd_track) {
  // The CD is tried first; the Super Audio CD reader sees a path only when this gives null.
  if (ComPtr<ISourceStream> cd = OpenCdStream(path)) return cd;
  try {
    return ComPtr<ISourceStream>(CreateSuperCDStream(path, sacd_track).get());
  } catch (const std::exception&) {
    // A reader that throws counts as no disc, so Open answers false.
    return nullptr;
  }
}

}  // namespace

int CorePlayer::OpenP2PSource(IHostDownload* download, int tag, IOpenOptions* options) {
  StopAndOpen(ComPtr(download), options, [tag] { return tag; });
  return 0;
}

int CorePlayer::OpenStream(ISourceStream* stream, int tag, IOpenOptions* options) {
  StopAndOpen(ComPtr(stream), options, [tag] { return tag; });
  return 0;
}

bool CorePlayer::Open(const wchar_t* path, int tag, IOpenOptions* options) {
  if (!path) return false;
  // Without options the selection is 0.
  const auto stream = OpenDiscStream(path, options ? options->GetSacdSelection() : 0);
  // For any other path nothing is stopped, so what is playing goes on. OpenStream takes its own
  // reference, since `stream` ends with this call.
  if (stream) OpenStream(stream.get(), tag, options);
  return stream != nullptr;
}

int CorePlayer::SetVolume(int volume) {
  playback().SetVolume(volume);
  // The value is read back, so the host hears what the playback holds and not merely what was
  // asked for.
  reporter().OnVolumeSet(playback().GetVolume());
  return 0;
}

int CorePlayer::SetMute(bool mute) {
  playback().SetMute(mute);
  reporter().OnMuteSet(mute);
  return 0;
}

int CorePlayer::SetReadAheadDuration(int milliseconds) {
  // The settings are shared: this is the object GetPlayerSettings hands out, not one of this
  // player's own.
  PlayerSettings::Get().SetReadAheadDuration(milliseconds * kUnitsPerMillisecond);
  return 0;
}

int CorePlayer::GetReadAheadDuration() {
  return static_cast<int>(PlayerSettings::Get().GetReadAheadDuration() / kUnitsPerMillisecond);
}

int64_t CorePlayer::GetBufferedDuration() { return playback().GetBufferedDuration(); }

int CorePlayer::Refresh() {
  playback().Refresh();
  return 0;
}

bool CorePlayer::SetErrorHandler(IMediaErrorHandler* handler) {
  playback().SetErrorHandler(handler);
  return true;
}

}  // namespace tarvo::core_player2
