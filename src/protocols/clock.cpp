#include "protocols/clock.h"

#include <fmt/format.h>

#include <ctime>

namespace corvane::protocols {

std::string Rfc3339(std::chrono::system_clock::time_point time) {
  auto since = time.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  // Written into one buffer: every streamed event is stamped, so this is on
  // the path of each message.
  char text[40];
  auto end = fmt::format_to(text, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                            utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  if (nanos != 0) {
    char* fraction = end + 1;
    *end = '.';
    end = fmt::format_to(fraction, "{:09}", nanos);
    while (end[-1] == '0') --end;
  }
  *end++ = 'Z';
  return std::string(text, end);
}

}  // namespace corvane::protocols
