// The record form of an append-only journal of document edits. Each record is
// one line, "<length> <checksum> <json>\n": the JSON text's length in bytes
// (8 hexadecimal digits), the first 16 hexadecimal digits of its SHA-256, and
// the text itself (compact JSON, so it holds no raw line break). A writer
// killed mid-append leaves a last record that is short or fails its checksum;
// reading stops there, so a torn tail is ignored and never misread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace corvane::model {

using base::Json;

// A record's JSON text may be at most this long (the 8-digit length field).
inline constexpr std::size_t kMaxRecordBytes = 0xFFFFFFFF;

std::string EncodeRecord(const Json& record);

struct JournalRecords {
  std::vector<Json> records;  // the intact records, in order
  std::size_t intact_bytes = 0;  // the length of the prefix they fill
};

// The intact records at the start of `bytes`; reading stops at the first
// record that is incomplete, malformed or fails its checksum.
JournalRecords DecodeRecords(std::string_view bytes);

}  // namespace corvane::model
