/*
 * Makes one-bit test signals, packs them into DSF or DSDIFF files and has ffmpeg turn such files
 * into PCM. Samples are kept with one byte for each channel in turn, the earliest sample in a
 * byte's highest bit. Modulate fills that layout one channel at a time; MakeDsdiff writes it as it
 * is, while MakeDsf rearranges it into blocks per channel.
 */
#include "support/dsd/dsd_audio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>

#include "base/byte_writer.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

constexpr int kOrder = 5;
constexpr double kMaxNoiseGain = 1.5;  // Keeps a one-bit loop of this order stable.

// The noise transfer function (1 - 1/z)^N / A(1/z): a Butterworth high-pass, scaled to begin with
// 1. Returns the coefficients of A, a[0] = 1.
std::array<double, kOrder + 1> Denominator(double cutoff) {
  // Analog high-pass poles from the low-pass ones, then the bilinear transform.
  std::array<std::complex<double>, kOrder + 1> a{1.0};
  // The cutoff is a fraction of the sample rate. The tangent makes up for the bilinear transform's
  // bending of frequencies, so the cutoff lands where it was asked: 0.25 gives 2.
  const double warped = 2 * std::tan(std::numbers::pi * cutoff);
  for (int k = 0; k < kOrder; ++k) {
    // For order 5 the angles run from 108 to 252 degrees, all in the left half-plane. Dividing by
    // them turns low-pass poles into high-pass ones that stay in that half, so the transform puts
    // them inside the unit circle.
    const double angle = std::numbers::pi * (2 * k + kOrder + 1) / (2 * kOrder);
    const std::complex<double> s = warped / std::polar(1.0, angle);
    const std::complex<double> pole = (1.0 + s / 2.0) / (1.0 - s / 2.0);
    // Multiplies the polynomial by (1 - pole/z) in place. Going down keeps a[i - 1] at its old
    // value until it has been used.
    for (int i = kOrder; i > 0; --i) a[i] -= pole * a[i - 1];
  }
  std::array<double, kOrder + 1> real{};
  // The poles are one real and two conjugate pairs, so the imaginary parts cancel but for
  // rounding.
  for (int i = 0; i <= kOrder; ++i) real[i] = a[i].real();
  return real;
}

// The gain at half the sample rate, where z is -1: each factor (1 - 1/z) is 2, which makes the
// numerator 32, and the odd powers in A change sign.
double NyquistGain(const std::array<double, kOrder + 1>& a) {
  double sum = 0;
  for (int i = 0; i <= kOrder; ++i) sum += a[i] * (i % 2 ? -1 : 1);
  return std::pow(2.0, kOrder) / std::abs(sum);
}

// Finds the highest cutoff whose gain stays within the limit, by bisection, as the gain grows with
// the cutoff. `low` moves only to values within the limit, so it is the one to return.
std::array<double, kOrder + 1> NoiseShaping() {
  double low = 1e-4, high = 0.25;
  for (int i = 0; i < 60; ++i) {
    const double middle = (low + high) / 2;
    (NyquistGain(Denominator(middle)) > kMaxNoiseGain ? high : low) = middle;
  }
  return Denominator(low);
}

// The coefficients of (1 - 1/z)^5: 1, -5, 10, -10, 5, -1.
std::array<double, kOrder + 1> Binomial() {
  std::array<double, kOrder + 1> b{1.0};
  for (int n = 0; n < kOrder; ++n) {
    for (int i = n + 1; i > 0; --i) b[i] -= b[i - 1];
  }
  return b;
}

void Put(ByteWriter& out, const std::vector<uint8_t>& bytes) {
  out.Bytes(std::as_bytes(std::span(bytes)));
}

// Modulates `signal` (of the sample index) into channel `c` of `audio`.
void Modulate(DsdAudio& audio, int c, const std::function<double(size_t)>& signal) {
  static const auto a = NoiseShaping();
  static const auto b = Binomial();
  const size_t channels = audio.channels;
  std::array<double, kOrder + 1> e{}, w{};  // Past errors and feedback, newest at [1].
  for (size_t n = 0; n < audio.bytes_per_channel() * 8; ++n) {
    double feedback = 0;
    // The output is signal + feedback + e, so shaping the error by B/A needs a feedback of (B/A -
    // 1)e. Multiplied out by A, that is this sum over past errors and past feedback.
    for (int k = 1; k <= kOrder; ++k) feedback += (b[k] - a[k]) * e[k] - a[k] * w[k];
    const double u = signal(n) + feedback;
    const double y = u >= 0 ? 1 : -1;
    // From the oldest down, so that no value is overwritten before it has moved.
    for (int k = kOrder; k > 1; --k) {
      e[k] = e[k - 1];
      w[k] = w[k - 1];
    }
    e[1] = y - u;
    w[1] = feedback;
    // Bits are only ever set, so the buffer has to start as zeros; a 0 bit stands for -1. Sample
    // 10 of channel 1 in stereo goes to byte 3 with mask 0x20.
    if (y > 0) audio.bytes[(n / 8) * channels + c] |= static_cast<uint8_t>(0x80 >> (n % 8));
  }
}

}  // namespace

DsdAudio ModulateTone(int rate, int channels, double seconds, double frequency, double amplitude,
                      bool same_frequency) {
  const size_t bytes = static_cast<size_t>(seconds * rate / 8);
  DsdAudio audio{
      .rate = rate, .channels = channels, .bytes = std::vector<uint8_t>(bytes * channels)};
  for (int c = 0; c < channels; ++c) {
    // Channel c gets c + 1 times the frequency, so 1000 Hz gives 1000, 2000 and so on, and swapped
    // channels can be told apart.
    const double f = frequency * (same_frequency ? 1 : c + 1);
    Modulate(audio, c, [&](size_t n) {
      return amplitude * std::sin(2 * std::numbers::pi * f * static_cast<double>(n) / rate);
    });
  }
  return audio;
}

DsdAudio ModulateTones(int rate, double seconds, const std::vector<Tone>& tones) {
  DsdAudio audio{.rate = rate,
                 .channels = 1,
                 .bytes = std::vector<uint8_t>(static_cast<size_t>(seconds * rate / 8))};
  Modulate(audio, 0, [&](size_t n) {
    double x = 0;
    for (const Tone& tone : tones) {
      x += tone.amplitude *
           std::sin(2 * std::numbers::pi * tone.frequency * static_cast<double>(n) / rate);
    }
    return x;
  });
  return audio;
}

DsdAudio DsdSilence(int rate, int channels, double seconds) {
  const size_t bytes = static_cast<size_t>(seconds * rate / 8) * channels;
  // 0xAA alternates ones and zeros, which average to nothing. Zero bytes would be a constant -1.
  return {.rate = rate, .channels = channels, .bytes = std::vector<uint8_t>(bytes, 0xAA)};
}

std::vector<std::byte> MakeDsf(const DsdAudio& audio, bool lsb_first, uint32_t block_size) {
  const size_t per_channel = audio.bytes_per_channel();
  // Rounded up, since blocks are written whole: 5000 bytes in blocks of 4096 take two groups, and
  // the rest of the second stays zero.
  const size_t groups = (per_channel + block_size - 1) / block_size;
  std::vector<uint8_t> data(groups * block_size * audio.channels, 0);
  for (size_t i = 0; i < per_channel; ++i) {
    for (int c = 0; c < audio.channels; ++c) {
      uint8_t byte = audio.bytes[i * audio.channels + c];
      if (lsb_first) {
        uint8_t reversed = 0;
        for (int bit = 0; bit < 8; ++bit) reversed |= ((byte >> bit) & 1) << (7 - bit);
        byte = reversed;
      }
      // Group, then channel, then place in the block: byte 5000 of channel 1 in stereo, with
      // blocks of 4096, goes to 8192 + 4096 + 904 = 13,192.
      data[(i / block_size) * block_size * audio.channels + c * block_size + i % block_size] = byte;
    }
  }
  // By channel count.
  static constexpr uint32_t kChannelTypes[] = {0, 1, 2, 3, 4, 6, 7};
  ByteWriter out;
  // Sizes in this format include the chunk's own header, hence also the 12 added to the data
  // chunk's size below.
  const uint64_t total = 28 + 52 + 12 + data.size();
  out.Text("DSD ").U64LE(28).U64LE(total).U64LE(0);
  out.Text("fmt ").U64LE(52).U32LE(1).U32LE(0);
  // The table ends at six channels, so `audio` must not have more.
  out.U32LE(kChannelTypes[audio.channels]);
  out.U32LE(audio.channels).U32LE(audio.rate).U32LE(lsb_first ? 1 : 8);
  // Counts the real samples without the padding, which is how a reader knows where the last
  // block's sound ends.
  out.U64LE(per_channel * 8).U32LE(block_size).U32LE(0);
  out.Text("data").U64LE(12 + data.size());
  Put(out, data);
  return out.Take();
}

std::vector<std::byte> MakeDsdiff(const DsdAudio& audio, const DsdiffOptions& options) {
  // Given DST frames replace the sound: of `audio`, only the rate and the channel count are then
  // used.
  const bool dst = !options.dst_frames.empty();
  ByteWriter prop;
  prop.Text("SND ");
  prop.Text("FS  ").U64BE(4).U32BE(audio.rate);
  prop.Text("CHNL").U64BE(2 + 4 * audio.channels).U16BE(audio.channels);
  static constexpr const char* kIds[] = {"SLFT", "SRGT", "C   ", "LFE ", "LS  ", "RS  "};
  for (int c = 0; c < audio.channels; ++c) prop.Text(audio.channels == 1 ? "C   " : kIds[c % 6]);
  const std::string compression = dst ? "DST Encoded" : "not compressed";
  prop.Text("CMPR").U64BE(5 + compression.size()).Text(dst ? "DST " : "DSD ");
  prop.U8(static_cast<uint8_t>(compression.size())).Text(compression);
  // Chunks are padded to an even length, and the padding isn't counted in their size. "not
  // compressed" makes 5 + 14 = 19 bytes and needs it; "DST Encoded" makes 16 and doesn't.
  if ((5 + compression.size()) % 2) prop.U8(0);
  if (options.loudspeaker_config >= 0)
    prop.Text("LSCO").U64BE(2).U16BE(static_cast<uint16_t>(options.loudspeaker_config));

  ByteWriter body;
  body.Text("DSD ");
  body.Text("FVER").U64BE(4).U32BE(0x01050000);
  body.Text("PROP").U64BE(prop.size()).Bytes(prop.bytes());
  std::vector<uint64_t> frame_positions;
  // The first 12 is the file's outer header, which is written last, and the second the sound
  // chunk's own. This has to be computed before that chunk is added to `body`.
  const size_t sound_start = 12 + body.size() + 12;  // Where the sound chunk's contents begin.
  if (!dst) {
    body.Text("DSD ").U64BE(audio.bytes.size());
    Put(body, audio.bytes);
    if (audio.bytes.size() % 2) body.U8(0);
  } else {
    ByteWriter frames;
    frames.Text("FRTE").U64BE(6).U32BE(static_cast<uint32_t>(options.dst_frames.size())).U16BE(75);
    for (const auto& frame : options.dst_frames) {
      // Points at the frame's data, past its 12-byte header. The first frame follows the 18 bytes
      // of FRTE, so it is at sound_start + 30.
      frame_positions.push_back(sound_start + frames.size() + 12);
      frames.Text("DSTF").U64BE(frame.size());
      Put(frames, frame);
      if (frame.size() % 2) frames.U8(0);
    }
    body.Text("DST ").U64BE(frames.size()).Bytes(frames.bytes());
    if (options.dst_index) {
      body.Text("DSTI").U64BE(12 * frame_positions.size());
      for (size_t i = 0; i < frame_positions.size(); ++i)
        body.U64BE(frame_positions[i]).U32BE(static_cast<uint32_t>(options.dst_frames[i].size()));
    }
  }
  if (!options.markers.empty()) {
    ByteWriter diin;
    for (const DsdiffMarker& marker : options.markers) {
      // Whole seconds become hours, minutes and seconds, and the fraction a count of samples:
      // 3725.5 s at a rate of 2,822,400 gives 1, 2, 5 and 1,411,200.
      const auto whole = static_cast<uint32_t>(marker.seconds);
      const auto samples =
          static_cast<uint32_t>(std::lround((marker.seconds - whole) * audio.rate));
      diin.Text("MARK").U64BE(22);
      diin.U16BE(static_cast<uint16_t>(whole / 3600)).U8((whole / 60) % 60).U8(whole % 60);
      diin.U32BE(samples).U32BE(0).U16BE(static_cast<uint16_t>(marker.type)).U16BE(0).U16BE(0);
      diin.U32BE(0);
    }
    body.Text("DIIN").U64BE(diin.size()).Bytes(diin.bytes());
  }
  ByteWriter file;
  file.Text("FRM8").U64BE(body.size()).Bytes(body.bytes());
  return file.Take();
}

std::vector<float> FfmpegPcm(const std::filesystem::path& file, int channels) {
  // Named after the input's file name alone, so a second call with the same name overwrites the
  // first one's output, which has been read by then.
  const std::filesystem::path raw = TempDir() / (file.filename().string() + ".f32");
  LinuxOutput("ffmpeg -v error -y -i " + Quoted(file) + " -ac " + std::to_string(channels) +
              " -ar 44100 -f f32le " + Quoted(raw));
  return ReadValues<float>(raw);
}

}  // namespace tarvo::test
