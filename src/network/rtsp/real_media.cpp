#include "network/rtsp/real_media.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "network/net_core.h"
#include "network/rtsp/rtsp_message.h"

namespace tarvo::net {
namespace {

// ASM conditions: "$Bandwidth >= 20000 && $OldPNMPlayer == 0" and the like. Evaluated while they
// are parsed; a syntax error where a value is expected counts as 0.
class AsmCondition {
 public:
  AsmCondition(std::string_view text, std::int64_t bandwidth)
      : text_(text), bandwidth_(bandwidth) {}

  std::int64_t Evaluate() { return Expression(); }

 private:
  enum class Kind { kVariable, kNumber, kOperator, kOpen, kClose, kEnd, kError };
  struct Token {
    Kind kind = Kind::kEnd;
    std::string text;
    std::int64_t value = 0;
  };

  Token Peek() {
    const std::size_t saved = position_;
    Token token = Next();
    position_ = saved;
    return token;
  }

  Token Next() {
    while (position_ < text_.size() && text_[position_] == ' ') ++position_;
    if (position_ >= text_.size()) return {Kind::kEnd};
    const char c = text_[position_];
    if (c == ',' || c == ';') return {Kind::kEnd};
    if (c == '$') {
      std::size_t end = position_ + 1;
      while (end < text_.size() && std::isalpha(static_cast<unsigned char>(text_[end]))) ++end;
      Token token{Kind::kVariable, std::string(text_.substr(position_ + 1, end - position_ - 1))};
      position_ = end;
      return token;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t end = position_;
      std::int64_t value = 0;
      while (end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end]))) {
        value = std::min<std::int64_t>(value * 10 + (text_[end] - '0'), INT64_MAX / 10);
        ++end;
      }
      position_ = end;
      return {Kind::kNumber, {}, value};
    }
    if (c == '(' || c == ')') {
      ++position_;
      return {c == '(' ? Kind::kOpen : Kind::kClose};
    }
    for (const std::string_view op : {"&&", "||", "<=", ">=", "==", "<", ">"}) {
      if (text_.substr(position_, op.size()) == op) {
        position_ += op.size();
        return {Kind::kOperator, std::string(op)};
      }
    }
    ++position_;
    return {Kind::kError};
  }

  std::int64_t Primary() {
    const Token token = Next();
    switch (token.kind) {
      case Kind::kNumber:
        return token.value;
      case Kind::kVariable:
        if (token.text == "Bandwidth") return bandwidth_;
        return 0;  // OldPNMPlayer is 0, and so is every unbound variable.
      case Kind::kOpen: {
        // Deeper nesting than any rule book needs is a syntax error, not a stack overflow.
        if (depth_ == kMaxDepth) return 0;
        ++depth_;
        const std::int64_t value = Expression();
        --depth_;
        if (Peek().kind == Kind::kClose) Next();
        return value;
      }
      default:
        return 0;
    }
  }

  std::int64_t Comparison() {
    const std::int64_t left = Primary();
    const Token op = Peek();
    if (op.kind != Kind::kOperator || op.text == "&&" || op.text == "||") return left;
    Next();
    const std::int64_t right = Primary();
    if (op.text == "<") return left < right;
    if (op.text == "<=") return left <= right;
    if (op.text == "==") return left == right;
    if (op.text == ">=") return left >= right;
    return left > right;
  }

  std::int64_t Expression() {
    const std::int64_t left = Comparison();
    const Token op = Peek();
    if (op.kind != Kind::kOperator || (op.text != "&&" && op.text != "||")) return left;
    Next();
    const std::int64_t right = Comparison();
    return op.text == "&&" ? (left && right) : (left || right);
  }

  static constexpr int kMaxDepth = 64;

  std::string_view text_;
  std::size_t position_ = 0;
  std::int64_t bandwidth_;
  int depth_ = 0;
};

std::string Base64Text(const std::optional<std::string>& value) {
  return value ? net_base64_decode(*value).value_or("") : "";
}

std::uint32_t Number(const std::string& text) {
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

std::string Md5Hex(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 16> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) == 0) {
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
      BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0);
      BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
      BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
  }
  std::string hex;
  for (const std::uint8_t byte : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// The client's identity towards a Real server's challenge.
constexpr std::uint32_t kChallengeWords[2] = {0x6A1C0E35, 0x00B7F229};
constexpr std::array<std::uint8_t, 37> kChallengeTable = {
    0x3C, 0x91, 0x5E, 0x07, 0xA2, 0x4B, 0xD8, 0x16, 0x6F, 0xC3, 0x28, 0x7A, 0x95,
    0x0E, 0xB1, 0x53, 0xE4, 0x39, 0x8D, 0x62, 0x1F, 0xA7, 0x4C, 0xF0, 0x25, 0x9B,
    0x70, 0x0A, 0xDE, 0x47, 0x83, 0x5C, 0xB9, 0x12, 0x6E, 0xC5, 0x31};
constexpr std::string_view kChallengeTail = "7c3e9a51";

}  // namespace

bool asm_rule_matches(std::string_view rule, std::int64_t bandwidth) {
  while (!rule.empty() && rule.front() == ' ') rule.remove_prefix(1);
  if (rule.empty() || rule.front() != '#') return true;
  return AsmCondition(rule.substr(1), bandwidth).Evaluate() != 0;
}

std::vector<int> asm_matching_rules(std::string_view rule_book, std::int64_t bandwidth) {
  std::vector<int> rules;
  int number = 0;
  for (std::size_t end = rule_book.find(';'); end != std::string_view::npos;
       end = rule_book.find(';'), ++number) {
    if (asm_rule_matches(rule_book.substr(0, end + 1), bandwidth)) rules.push_back(number);
    rule_book.remove_prefix(end + 1);
  }
  return rules;
}

std::optional<std::string> real_select_type_specific(std::string_view opaque, int rule) {
  if (!opaque.starts_with("MLTI")) return std::string(opaque);
  ByteReader in(opaque.substr(4));
  const int rules = in.U16BE();
  std::vector<int> indices(static_cast<std::size_t>(rules));
  for (int& index : indices) index = in.U16BE();
  const int headers = in.U16BE();
  if (!in.ok() || rule < 0 || rule >= rules || indices[rule] >= headers) return std::nullopt;
  for (int i = 0; i < headers; ++i) {
    const std::uint32_t length = in.U32BE();
    const std::string_view bytes = in.Text(length);
    if (!in.ok()) return std::nullopt;
    if (i == indices[rule]) return std::string(bytes);
  }
  return std::nullopt;
}

real_sdp real_parse_sdp(std::string_view text) {
  real_sdp sdp;
  real_sdp_media* media = nullptr;
  for (const std::string_view line : sdp_lines(text)) {
    if (line.starts_with("m=")) {
      media = &sdp.media.emplace_back();
      media->media = line;
      continue;
    }
    if (media && line.starts_with("m")) media = nullptr;
    if (!media) {
      if (const auto v = sdp_get_value(line, "a=Title:buffer;")) sdp.title = Base64Text(v);
      if (const auto v = sdp_get_value(line, "a=Author:buffer;")) sdp.author = Base64Text(v);
      if (const auto v = sdp_get_value(line, "a=Copyright:buffer;")) sdp.copyright = Base64Text(v);
      if (const auto v = sdp_get_value(line, "a=Abstract:buffer;")) sdp.abstract = Base64Text(v);
      if (const auto v = sdp_get_value(line, "a=StreamCount:integer;"))
        sdp.stream_count = std::atoi(v->c_str());
      if (const auto v = sdp_get_value(line, "a=Flags:integer;")) sdp.flags = std::atoi(v->c_str());
      continue;
    }
    if (const auto v = sdp_get_value(line, "a=control:streamid="))
      media->stream_number = std::atoi(v->c_str());
    if (const auto v = sdp_get_value(line, "a=MaxBitRate:integer;")) {
      media->max_bit_rate = Number(*v);
      if (media->avg_bit_rate == 0) media->avg_bit_rate = media->max_bit_rate;
    }
    if (const auto v = sdp_get_value(line, "a=MaxPacketSize:integer;")) {
      media->max_packet_size = Number(*v);
      if (media->avg_packet_size == 0) media->avg_packet_size = media->max_packet_size;
    }
    if (const auto v = sdp_get_value(line, "a=StartTime:integer;")) media->start_time = Number(*v);
    if (const auto v = sdp_get_value(line, "a=Preroll:integer;")) media->preroll = Number(*v);
    if (const auto v = sdp_get_value(line, "a=length:npt=")) {
      const double seconds = std::strtod(v->c_str(), nullptr);
      if (seconds > 0 && seconds < 4e6)
        media->duration = static_cast<std::uint32_t>(std::llround(seconds * 1000));
    }
    if (const auto v = sdp_get_value(line, "a=StreamName:string;")) media->stream_name = *v;
    if (const auto v = sdp_get_value(line, "a=mimetype:string;")) media->mime_type = *v;
    if (const auto v = sdp_get_value(line, "a=OpaqueData:buffer;"))
      media->opaque_data = Base64Text(v);
    if (const auto v = sdp_get_value(line, "a=ASMRuleBook:string;")) media->asm_rule_book = *v;
  }
  return sdp;
}

real_header_result real_build_header(const real_sdp& sdp, std::int64_t bandwidth) {
  real_header_result result;
  rm_header& header = result.header;
  // CONT keeps each text behind a 16-bit length.
  header.title = sdp.title.substr(0, 0xFFFF);
  header.author = sdp.author.substr(0, 0xFFFF);
  header.copyright = sdp.copyright.substr(0, 0xFFFF);
  header.comment = sdp.abstract.substr(0, 0xFFFF);
  result.subscribe = "Subscribe: ";
  const std::size_t count =
      std::min(static_cast<std::size_t>(std::max(sdp.stream_count, 0)), sdp.media.size());
  for (std::size_t i = 0; i < count; ++i) {
    const real_sdp_media& media = sdp.media[i];
    const std::vector<int> rules = asm_matching_rules(media.asm_rule_book, bandwidth);
    for (const int rule : rules)
      result.subscribe += "stream=" + std::to_string(i) + ";rule=" + std::to_string(rule) + ",";
    rm_mdpr mdpr{.stream_number = static_cast<std::uint16_t>(media.stream_number),
                 .max_bit_rate = media.max_bit_rate,
                 .avg_bit_rate = media.avg_bit_rate,
                 .max_packet_size = media.max_packet_size,
                 .avg_packet_size = media.avg_packet_size,
                 .start_time = media.start_time,
                 .preroll = media.preroll,
                 .duration = media.duration,
                 .name = media.stream_name.substr(0, 255),
                 .mime_type = media.mime_type.substr(0, 255)};
    // Without an applying rule the whole opaque data stands, unless it is an MLTI block.
    mdpr.type_specific = real_select_type_specific(media.opaque_data, rules.empty() ? -1 : rules[0])
                             .value_or(std::string());
    header.max_bit_rate += media.max_bit_rate;
    header.avg_bit_rate += media.avg_bit_rate;
    header.max_packet_size = std::max(header.max_packet_size, media.max_packet_size);
    header.duration = std::max(header.duration, media.duration);
    header.avg_packet_size = header.avg_packet_size == 0
                                 ? media.avg_packet_size
                                 : (media.avg_packet_size + header.avg_packet_size) / 2;
    header.streams.push_back(std::move(mdpr));
  }
  if (result.subscribe.back() == ',') result.subscribe.pop_back();
  header.flags = static_cast<std::uint16_t>(sdp.flags);
  rm_fix_header(header);
  return result;
}

void rm_fix_header(rm_header& header) {
  std::uint32_t offset = 18 + 50 + header.cont_size();
  for (const rm_mdpr& stream : header.streams) offset += stream.size();
  header.data_offset = offset;
  if (header.packets == 0 && header.avg_packet_size != 0) {
    const double estimate =
        header.duration / 1000.0 * header.avg_bit_rate / 8.0 / header.avg_packet_size;
    // DATA's 32-bit size holds packets x average packet size.
    const std::uint32_t most = UINT32_MAX / header.avg_packet_size;
    header.packets = estimate >= most ? most : static_cast<std::uint32_t>(estimate);
  }
  header.data_size = header.packets * header.avg_packet_size;
}

std::string rm_write_header(const rm_header& header) {
  ByteWriter out;
  out.Text(".RMF").U32BE(18).U16BE(0).U32BE(0).U32BE(
      static_cast<std::uint32_t>(header.streams.size() + 4));
  out.Text("PROP").U32BE(50).U16BE(0).U32BE(header.max_bit_rate).U32BE(header.avg_bit_rate);
  out.U32BE(header.max_packet_size).U32BE(header.avg_packet_size).U32BE(header.packets);
  out.U32BE(header.duration).U32BE(0).U32BE(0).U32BE(header.data_offset);
  out.U16BE(static_cast<std::uint16_t>(header.streams.size())).U16BE(header.flags);
  out.Text("CONT").U32BE(header.cont_size()).U16BE(0);
  for (const std::string* text :
       {&header.title, &header.author, &header.copyright, &header.comment})
    out.U16BE(static_cast<std::uint16_t>(text->size())).Text(*text);
  for (const rm_mdpr& stream : header.streams) {
    out.Text("MDPR").U32BE(stream.size()).U16BE(0).U16BE(stream.stream_number);
    out.U32BE(stream.max_bit_rate).U32BE(stream.avg_bit_rate).U32BE(stream.max_packet_size);
    out.U32BE(stream.avg_packet_size).U32BE(stream.start_time).U32BE(stream.preroll);
    out.U32BE(stream.duration).U8(static_cast<std::uint8_t>(stream.name.size())).Text(stream.name);
    out.U8(static_cast<std::uint8_t>(stream.mime_type.size())).Text(stream.mime_type);
    out.U32BE(static_cast<std::uint32_t>(stream.type_specific.size())).Text(stream.type_specific);
  }
  out.Text("DATA").U32BE(header.data_size).U16BE(0).U32BE(header.packets).U32BE(0);
  const std::span<const std::byte> bytes = out.bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string rm_write_packet_header(std::uint16_t length, std::uint16_t stream,
                                   std::uint32_t time_stamp, bool key_frame) {
  ByteWriter out;
  out.U16BE(0).U16BE(length).U16BE(stream).U32BE(time_stamp).U8(0).U8(key_frame ? 2 : 0);
  const std::span<const std::byte> bytes = out.bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<real_resume_point> real_scan_local_file(const std::string& file) {
  std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t start = bytes.substr(0, 400).find(".RMF");
  if (start == std::string::npos || bytes.size() < 64) return std::nullopt;
  // PROP's data offset, then the 18 bytes of the DATA chunk's head.
  ByteReader prop(std::string_view(bytes).substr(60, 4));
  std::uint64_t position = static_cast<std::uint64_t>(prop.U32BE()) + 18;
  std::optional<real_resume_point> last;
  while (position + 16 <= bytes.size()) {
    ByteReader packet(std::string_view(bytes).substr(static_cast<std::size_t>(position), 12));
    packet.Skip(2);
    const std::uint16_t length = packet.U16BE();
    packet.Skip(2);
    const std::uint32_t time_stamp = packet.U32BE();
    if (length < 12) break;
    if (!last || time_stamp > last->time_stamp) last = real_resume_point{time_stamp, position};
    position += length;
  }
  return last;
}

real_challenge_answer real_challenge_response(std::string_view challenge) {
  std::array<std::uint8_t, 64> block{};
  for (int word = 0; word < 2; ++word) {
    for (int i = 0; i < 4; ++i)
      block[4 * word + i] = static_cast<std::uint8_t>(kChallengeWords[word] >> 8 * i);
  }
  if (challenge.size() == 40) challenge = challenge.substr(0, 32);
  challenge = challenge.substr(0, 56);
  std::copy(challenge.begin(), challenge.end(), block.begin() + 8);
  for (std::size_t i = 0; i < kChallengeTable.size(); ++i) block[8 + i] ^= kChallengeTable[i];
  const std::string digest = Md5Hex(block);
  real_challenge_answer answer{.response = digest + std::string(kChallengeTail)};
  for (std::size_t i = 0; i < 32; i += 4) answer.checksum += digest[i];
  return answer;
}

}  // namespace tarvo::net
