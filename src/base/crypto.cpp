/*
 * Implements hashing, hex and base64 text, and random bytes for ids. Sha256Hex chains Sha256 into
 * HexLower. NewUuid draws 16 bytes through SecureRandomBytes, which calls whatever function
 * random_source holds (getrandom by default), and falls back to TimeId when that fails; TimeId
 * keeps one process-wide value so its results keep increasing.
 */
#include "base/crypto.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace corvane::base {

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest digest{};
  unsigned int size = 0;
  // There is no Result to report through, so a failed digest ends the process instead of returning
  // the zeroed array.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    std::fputs("corvane: SHA-256 failed\n", stderr);
    std::abort();
  }
  return digest;
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first: byte 0xAB becomes "ab".
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  auto digest = Sha256(data);
  return HexLower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  // Each started group of 3 bytes becomes 4 characters: 4 bytes reserve (4+2)/3*4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                      (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // rest is 1 or 2; one byte gives two characters and "==", two bytes give three and "=". For "f"
  // (0x66), v = 0x660000 yields sextets 25 and 32, so "Zg==".
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // After the padding is stripped, a length of 4k+1 leaves 6 spare bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int s = Sextet(c);
    if (s < 0) return std::nullopt;
    // Older bits shift out of the 32-bit acc harmlessly, since at most 13 bits are pending. For
    // "Zg": 25, then 25<<6|32 = 1632 with 12 bits, emitting 1632>>4 = 0x66; the last 4 bits are
    // dropped.
    acc = (acc << 6) | static_cast<std::uint32_t>(s);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

namespace {

bool SystemRandom(char* out, std::size_t n) {
  std::size_t filled = 0;
  while (filled < n) {
    // getrandom may return fewer bytes than asked, so the loop resumes at filled; EINTR retries,
    // any other error reports failure.
    ssize_t got = getrandom(out + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// Atomic so a test can swap the source while other threads draw bytes.
std::atomic<RandomSource> random_source{&SystemRandom};

// Unix time in nanoseconds, strictly increasing across calls.
std::string TimeId() {
  static std::atomic<long long> last{0};
  long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  long long seen = last.load();
  long long next;
  do {
    // Take the clock when it is ahead of the last id, else last+1: with last = 100 and now = 100
    // or 90, next is 101. A failed exchange reloads seen and retries.
    next = now > seen ? now : seen + 1;
  } while (!last.compare_exchange_weak(seen, next));
  return std::to_string(next);
}

}  // namespace

void SetRandomSourceForTesting(RandomSource source) { random_source.store(source ? source : &SystemRandom); }

Result<std::string> SecureRandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (!random_source.load()(out.data(), n)) return Fail(std::string(kRandomSourceMessage));
  return out;
}

std::string NewUuid() {
  auto random = SecureRandomBytes(16);
  if (!random) return TimeId();
  std::string b = std::move(*random);
  // Sets the high nibble of byte 6 to 4 and the top two bits of byte 8 to 10, the version and
  // variant marks the test's regex checks.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  std::string hex = HexLower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace corvane::base
