// libFuzzer target for the YAML reader (built by scripts/fuzz.sh yaml, not by
// the normal build). Any bytes must give a value or an error: no crash, no
// hang, no runaway memory. What reads as a value must also survive the
// writer: written and read again, it is the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::workspace;
  auto value = ReadYaml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto text = WriteYaml(*value);
  if (!text) abort();
  auto back = ReadYaml(*text);
  if (!back || !(*back == *value)) abort();
  return 0;
}
