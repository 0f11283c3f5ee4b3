// What the Real dialect of RTSP needs besides its requests: the session description of a Real
// server, the ASM rule books that say which rules of a stream fit the bandwidth, the RealMedia file
// header built from the description, and the answer to the server's challenge. All numbers in
// RealMedia chunks and packets are big-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::net {

struct real_sdp_media {
  std::string media;  // The "m=" line.
  int stream_number = 0;
  std::uint32_t duration = 0;  // ms
  std::uint32_t preroll = 0;
  std::uint32_t start_time = 0;
  std::uint32_t max_bit_rate = 0, avg_bit_rate = 0;
  std::uint32_t max_packet_size = 0, avg_packet_size = 0;
  std::string stream_name;
  std::string mime_type;
  std::string opaque_data;
  std::string asm_rule_book;
};

struct real_sdp {
  std::string title, author, copyright, abstract;
  int flags = 0;
  int stream_count = 0;
  std::vector<real_sdp_media> media;
};

real_sdp real_parse_sdp(std::string_view text);

// The numbers of the rules of `rule_book` that apply at `bandwidth`.
std::vector<int> asm_matching_rules(std::string_view rule_book, std::int64_t bandwidth);
// Whether one rule (its text up to its ";") applies.
bool asm_rule_matches(std::string_view rule, std::int64_t bandwidth);

// The type-specific data of a stream for `rule`: one header of an "MLTI" block, or the opaque data
// whole. Nullopt when an MLTI block has no header for the rule.
std::optional<std::string> real_select_type_specific(std::string_view opaque, int rule);

struct rm_mdpr {
  std::uint16_t stream_number = 0;
  std::uint32_t max_bit_rate = 0, avg_bit_rate = 0;
  std::uint32_t max_packet_size = 0, avg_packet_size = 0;
  std::uint32_t start_time = 0, preroll = 0, duration = 0;
  std::string name, mime_type, type_specific;
  std::uint32_t size() const {
    return static_cast<std::uint32_t>(46 + name.size() + mime_type.size() + type_specific.size());
  }
};

struct rm_header {
  // PROP
  std::uint32_t max_bit_rate = 0, avg_bit_rate = 0, max_packet_size = 0, avg_packet_size = 0;
  std::uint32_t packets = 0, duration = 0, data_offset = 0;
  std::uint16_t flags = 0;
  // CONT
  std::string title, author, copyright, comment;
  std::vector<rm_mdpr> streams;
  // DATA
  std::uint32_t data_size = 18;

  std::uint32_t cont_size() const {
    return static_cast<std::uint32_t>(18 + title.size() + author.size() + copyright.size() +
                                      comment.size());
  }
};

// The header and the "Subscribe: " line of a description at `bandwidth`.
struct real_header_result {
  rm_header header;
  std::string subscribe;
};
real_header_result real_build_header(const real_sdp& sdp, std::int64_t bandwidth);
// Fills in the counts, offsets and the packet estimate.
void rm_fix_header(rm_header& header);
// .RMF, PROP, CONT, the MDPRs and DATA's head.
std::string rm_write_header(const rm_header& header);
// The 12 bytes in front of a media packet's payload.
std::string rm_write_packet_header(std::uint16_t length, std::uint16_t stream,
                                   std::uint32_t time_stamp, bool key_frame);

// The largest time stamp of the media packets of a partly downloaded RealMedia file, and the offset
// of its packet.
struct real_resume_point {
  std::uint32_t time_stamp = 0;
  std::uint64_t offset = 0;
};
std::optional<real_resume_point> real_scan_local_file(const std::string& file);

// The "RealChallenge2" answer (40 characters) and its checksum (8) to a "RealChallenge1" text.
struct real_challenge_answer {
  std::string response;
  std::string checksum;
};
real_challenge_answer real_challenge_response(std::string_view challenge);

}  // namespace tarvo::net
