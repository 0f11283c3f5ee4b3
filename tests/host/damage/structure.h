// The structure of media files, as far as damage needs it: where the sizes, counts and format
// fields of chunks, elements, boxes, objects, pages and frame headers lie, so that a case can
// change one of them and leave the rest of the file valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tarvo::test {

// How a file's fields are found.
enum class Layout {
  kRiff,       // WAVE: little-endian chunks
  kIff,        // AIFF and RealMedia: big-endian chunks of 32-bit sizes
  kDsdiff,     // big-endian chunks of 64-bit sizes
  kDsf,        // little-endian chunks of 64-bit sizes that count their header
  kMp4,        // boxes
  kEbml,       // Matroska
  kAsf,        // GUID-named objects
  kOgg,        // pages, whose checksums are made again after the damage
  kFlac,       // metadata blocks and frame headers
  kMpegAudio,  // ID3v2 and its frames, frame headers, VBR headers, ID3v1 and APE tags
  kFrames,     // raw streams of frames (AAC, AC-3, DTS): the headers of the first frames
  kSacd,       // disc images: the tables of contents and track lists, big-endian in their sectors
};

enum class Encoding { kLittle, kBig, kEbmlNumber, kSyncsafe };

struct Field {
  size_t offset;
  int width;  // In bytes.
  Encoding encoding;
  std::string name;
};

// A chunk, element, box or page, header included.
struct Unit {
  size_t offset;
  size_t size;
  std::string name;
};

struct Structure {
  std::vector<Field> fields;
  std::vector<Unit> units;
};

Structure ParseStructure(Layout layout, const std::string& bytes);

uint64_t ReadField(const std::string& bytes, const Field& field);
// Keeps the field's width: a value too large for it is cut to what the width holds.
void WriteField(std::string& bytes, const Field& field, uint64_t value);

// Makes checksums that the readers check whole again, so that the damage gets past them.
void RepairChecksums(Layout layout, std::string& bytes);

// One structural change: a field set to a value that readers get wrong, a unit dropped,
// repeated or cut off. Appends what it did to `what`.
std::string DamageStructure(Layout layout, std::string bytes, std::mt19937& random,
                            std::string& what);

}  // namespace tarvo::test
