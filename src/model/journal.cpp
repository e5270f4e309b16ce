/*
 * Turns journal records into framed lines and back. EncodeRecord writes compact JSON behind a
 * 26-byte header: 8 hex digits of length, a space, 16 hex digits of checksum and a space.
 * DecodeRecords walks the buffer record by record, checks the header, the length, the closing
 * newline, the checksum and the JSON parse, and stops at the first failure.
 */
#include "model/journal.h"

#include <cstdio>

#include "base/crypto.h"
#include "base/json_reader.h"

namespace corvane::model {

namespace {

constexpr std::size_t kLengthDigits = 8;
constexpr std::size_t kChecksumDigits = 16;
// 8 + 1 + 16 + 1 = 26 bytes come before every record's JSON text.
constexpr std::size_t kHeaderBytes = kLengthDigits + 1 + kChecksumDigits + 1;

std::string Checksum(std::string_view text) { return base::Sha256Hex(text).substr(0, kChecksumDigits); }

bool ParseLength(std::string_view digits, std::size_t& length) {
  length = 0;
  for (char c : digits) {
    // Only lower-case hex digits are taken, as "%08zx" writes them; an upper-case digit ends the
    // read.
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return false;
    length = length * 16 + static_cast<std::size_t>(v);
  }
  return true;
}

}  // namespace

std::string EncodeRecord(const Json& record) {
  std::string text = base::WriteJson(record);
  char length[kLengthDigits + 1];
  std::snprintf(length, sizeof length, "%08zx", text.size());
  std::string out;
  out.reserve(kHeaderBytes + text.size() + 1);
  out.append(length).append(" ").append(Checksum(text)).append(" ").append(text).append("\n");
  return out;
}

JournalRecords DecodeRecords(std::string_view bytes) {
  JournalRecords out;
  std::size_t at = 0;
  while (bytes.size() - at >= kHeaderBytes) {
    std::string_view header = bytes.substr(at, kHeaderBytes);
    std::size_t length = 0;
    if (!ParseLength(header.substr(0, kLengthDigits), length) || header[kLengthDigits] != ' ' ||
        header[kHeaderBytes - 1] != ' ') {
      break;
    }
    // The record needs its length in bytes plus the newline. For example, "{}" needs 3 bytes after
    // the header.
    if (bytes.size() - at - kHeaderBytes < length + 1) break;
    std::string_view text = bytes.substr(at + kHeaderBytes, length);
    if (bytes[at + kHeaderBytes + length] != '\n' ||
        header.substr(kLengthDigits + 1, kChecksumDigits) != Checksum(text)) {
      break;
    }
    auto value = base::ReadJson(text);
    if (!value) break;
    out.records.push_back(std::move(*value));
    at += kHeaderBytes + length + 1;
    // This moves only after a whole record is accepted, so a torn tail leaves it at the end of the
    // last good record.
    out.intact_bytes = at;
  }
  return out;
}

}  // namespace corvane::model
