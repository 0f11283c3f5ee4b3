/*
 * Turns a Tracks element into Track objects. ReadMatroskaTracks visits the entries; ReadTrackEntry
 * walks an entry once for its type, and ReadTrack walks it again to fill a track of the fitting
 * class, with ReadCommonField shared by video and audio. Two walks are needed because the type may
 * come after the fields that depend on it. A broken element throws out of the whole read, so no
 * partial list is returned.
 */
#include "demux/matroska/matroska_tracks.h"

#include <matroska/KaxSemantic.h>
#include <matroska/KaxTracks.h>

#include <algorithm>
#include <limits>

#include "base/byte_reader.h"
#include "demux/container/audio_track.h"
#include "demux/container/video_track.h"

namespace tarvo {
namespace {

using namespace libmatroska;

// What a file means by leaving the elements out.
constexpr int32_t kDefaultSampleRate = 8000;
constexpr int32_t kDefaultChannels = 1;

void ReadCommonField(EbmlReader& reader, EbmlNode& field, Track& track) {
  if (field.Is<KaxTrackNumber>()) {
    track.number = reader.Unsigned32(field);
  } else if (field.Is<KaxTrackFlagEnabled>()) {
    track.enabled = reader.Unsigned(field) != 0;
  } else if (field.Is<KaxTrackMinCache>()) {
    track.has_min_cache = reader.Unsigned(field) != 0;
  } else if (field.Is<KaxTrackDefaultDuration>()) {
    track.default_frame_duration_ns = reader.Unsigned(field);
  } else if (field.Is<KaxCodecID>()) {
    track.codec_id = reader.Text(field);
  } else if (field.Is<KaxCodecPrivate>()) {
    const std::span<const std::byte> data = reader.Binary(field);
    // Copied, because the span belongs to `field`, which is gone after this visit.
    track.codec_private.assign(data.begin(), data.end());
  }
}

void FillMatroskaVideoTrack(EbmlReader& reader, const EbmlNode& video, VideoTrack& track) {
  reader.ForEachChild(video, [&](EbmlNode& field) {
    if (field.Is<KaxVideoPixelWidth>()) {
      track.pixel_width = reader.Unsigned32(field);
      // 0 stands for not given, so the order of the fields does not matter: 720 pixels with a
      // display width of 1024 give 1024 either way, and 720 pixels alone give 720.
      if (track.display_width == 0) track.display_width = track.pixel_width;
    } else if (field.Is<KaxVideoPixelHeight>()) {
      track.pixel_height = reader.Unsigned32(field);
      if (track.display_height == 0) track.display_height = track.pixel_height;
    } else if (field.Is<KaxVideoDisplayWidth>()) {
      track.display_width = reader.Unsigned32(field);
    } else if (field.Is<KaxVideoDisplayHeight>()) {
      track.display_height = reader.Unsigned32(field);
    } else if (field.Is<KaxVideoColourSpace>()) {
      track.color_space = ByteReader(reader.Binary(field)).U8();
    } else if (field.Is<KaxVideoFrameRate>()) {
      track.frame_rate = static_cast<float>(reader.Float(field));
    }
  });
}

void FillMatroskaAudioTrack(EbmlReader& reader, const EbmlNode& audio, AudioTrack& track) {
  // Set before the walk, so that an element that is present replaces the default.
  track.sample_rate = kDefaultSampleRate;
  track.channels = kDefaultChannels;
  reader.ForEachChild(audio, [&](EbmlNode& field) {
    if (field.Is<KaxAudioSamplingFreq>()) {
      const double rate = reader.Float(field);
      // Casting a double that int32_t cannot hold is undefined, so the range is tested first. NaN
      // fails the test too and gives 0, while 44100.0 gives 44100.
      const bool fits = rate >= 0 && rate <= std::numeric_limits<int32_t>::max();
      track.sample_rate = fits ? static_cast<int32_t>(rate) : 0;
    } else if (field.Is<KaxAudioChannels>()) {
      track.channels = reader.Unsigned32(field);
    } else if (field.Is<KaxAudioBitDepth>()) {
      track.bits_per_sample = reader.Unsigned32(field);
    }
  });
}

// `Settings` is the child of the entry that holds the fields peculiar to a `Kind` of track.
template <class Settings, class Kind>
std::shared_ptr<Track> ReadTrack(EbmlReader& reader, const EbmlNode& entry,
                                 void (*fill)(EbmlReader&, const EbmlNode&, Kind&)) {
  // The number stays 0 until a TrackNumber element is read.
  auto track = std::make_shared<Kind>(0);
  reader.ForEachChild(entry, [&](EbmlNode& field) {
    if (field.Is<Settings>()) {
      fill(reader, field, *track);
    } else {
      ReadCommonField(reader, field, *track);
    }
  });
  // Comes after the walk, because the fields may stand in any order within the entry.
  track->BuildMediaTypes();
  return track;
}

// Null for subtitles and the like.
std::shared_ptr<Track> ReadTrackEntry(EbmlReader& reader, const EbmlNode& entry) {
  // Stays 0 when the entry names no type, and the result is then null.
  int64_t type = 0;
  reader.ForEachChild(entry, [&](EbmlNode& field) {
    if (field.Is<KaxTrackType>()) type = reader.Unsigned(field);
  });
  if (type == track_video) return ReadTrack<KaxTrackVideo>(reader, entry, FillMatroskaVideoTrack);
  if (type == track_audio) return ReadTrack<KaxTrackAudio>(reader, entry, FillMatroskaAudioTrack);
  return nullptr;
}

}  // namespace

TrackList ReadMatroskaTracks(EbmlReader& reader, const EbmlNode& tracks) {
  TrackList listed;
  reader.ForEachChild(tracks, [&](EbmlNode& entry) {
    if (!entry.Is<KaxTrackEntry>()) return;
    std::shared_ptr<Track> track = ReadTrackEntry(reader, entry);
    // Blocks find their track by number, so a second entry with a number already listed is
    // dropped. A disabled entry does not use up its number.
    if (track && track->enabled && !FindTrack(listed, track->number)) {
      listed.push_back(std::move(track));
    }
  });
  return listed;
}

// The pointer is borrowed and holds only as long as some shared_ptr, such as the one in the list,
// keeps the track.
const Track* FindTrack(const TrackList& tracks, int32_t number) {
  const auto found = std::ranges::find(tracks, number, &Track::number);
  return found == tracks.end() ? nullptr : found->get();
}

}  // namespace tarvo
