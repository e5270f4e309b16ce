// Every text and number must come back unchanged from a written file, in
// every place a value can stand, read by our reader and by an independent
// one (PyYAML with libyaml's C loader, when the machine has it).
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json_reader.h"
#include "workspace/test_support.h"
#include "workspace/workspace.h"
#include "workspace/yaml.h"

namespace corvane::workspace {
namespace {

using namespace test_support;

std::vector<Json> HostileValues() {
  std::vector<std::string> texts = {
      // Multi-line texts that begin with a space or line break (inside list
      // items these need an indentation indicator that matches), and one
      // line break alone.
      " lead\nx", "\nfirst line empty", "\n", "\n\n", " x\ny", "\n\nx\n\n", "  two\n  lines\n",
      // Texts that other types or YAML syntax would claim.
      "yes", "No", "off", "~", "null", "true", "123", "1.5", "0x1F", "0o17", "1_000", "1:30", "2024-01-02",
      "2001-12-14t21:59:43.10-05:00", ".inf", "-.nan", "<<", "=", "", "- a", "a: b", "#x", "a #b", "---",
      "...", "? x", "?", ":", "-", "x:", "%x", "@x", "`x", "!x", "&x", "*x", "|x", ">x", "{x", "[x", "]",
      "'quoted'", "\"dq\"", "back\\slash",
      // Characters that need escapes or care.
      "a\tb", "a\rb", "a\r\nb", "a\xC2\x85" "b", "a\xE2\x80\xA8" "b", "a\xE2\x80\xA9" "b", std::string("nul\0x", 5),
      "\xEF\xBB\xBF" "bom", "\xC2\xA0nbsp", "del\x7F", "\xF0\x9F\x98\x80 emoji", "한국어 텍스트",
      // Spaces at the edges and around line breaks.
      " lead", "trail ", "   ", "a \nb", "multi\nline\n", "ends in space\n ", "a\n b\n",
      std::string(5000, 'x') + " long",
  };
  std::vector<Json> values;
  for (auto& t : texts) values.emplace_back(t);
  for (double n : {30000.0, 1000000.0, 1234567.0, 0.00001, -0.0, 0.1, 1e21, 5e-324, -1.5, 123456.7}) {
    values.emplace_back(n);
  }
  return values;
}

// The same value at the top level, as a list item, inside a list item's
// mapping (key at column 6) and deeper, and texts also as keys.
std::vector<Json> Placements(const Json& v) {
  std::vector<Json> out = {
      Json::Object({{"v", v}}),
      Json::Object({{"l", Json::Array({v, Json("after")})}}),
      Json::Object({{"headers", Json::Array({Json::Object({{"key", "k"}, {"value", v}, {"z", 1}})})}}),
      Json::Object({{"a", Json::Object({{"b", Json::Array({Json::Object({{"c", Json::Array({Json::Array({v})})}})})}})}}),
  };
  if (v.IsString()) out.push_back(Json::Object({{v.AsString(), Json("value")}, {"zz", v}}));
  return out;
}

TEST(RoundTripTest, EveryValueReadsBackUnchanged) {
  for (const auto& value : HostileValues()) {
    for (const auto& doc : Placements(value)) {
      auto text = WriteYaml(doc);
      ASSERT_TRUE(text);
      auto back = ReadYaml(*text);
      ASSERT_TRUE(back) << *text << "\n" << back.error().message;
      EXPECT_EQ(*back, doc) << *text;
    }
  }
}

// PyYAML reads YAML 1.1, where a float needs a dot: it reads the file form's
// 1e+06 as the text "1e+06". A number may therefore come back as exactly the
// text it was written as, when that text has no dot.
bool SameAsPyYaml(const Json& want, const Json& got) {
  if (want.IsNumber() && got.IsString()) {
    return got.AsString() == YamlNumber(want.AsNumber()) && got.AsString().find('.') == std::string::npos;
  }
  if (want.kind() != got.kind() || want.size() != got.size()) return false;
  if (want.IsArray()) {
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (!SameAsPyYaml(want.Items()[i], got.Items()[i])) return false;
    }
    return true;
  }
  if (want.IsObject()) {
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (want.Members()[i].first != got.Members()[i].first) return false;
      if (!SameAsPyYaml(want.Members()[i].second, got.Members()[i].second)) return false;
    }
    return true;
  }
  return want == got;
}

class PyYamlTest : public ScratchTest {};

TEST_F(PyYamlTest, AnIndependentReaderReadsEveryFileTheSame) {
  if (system("python3 -c 'import yaml; yaml.CLoader' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with PyYAML's C loader is not installed";
  }
  std::vector<Json> docs;
  for (const auto& value : HostileValues()) {
    for (const auto& doc : Placements(value)) {
      WriteFile(Path(std::to_string(docs.size()) + ".yaml"), *WriteYaml(doc));
      docs.push_back(doc);
    }
  }
  std::string command = "python3 -c '\n"
                        "import json, sys, yaml\n"
                        "for i in range(int(sys.argv[2])):\n"
                        "    with open(\"%s/%d.yaml\" % (sys.argv[1], i), \"rb\") as f:\n"
                        "        print(json.dumps(yaml.load(f, Loader=yaml.CLoader)))\n"
                        "' " + scratch_ + " " + std::to_string(docs.size());
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[65536];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0) << output;
  std::size_t start = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "missing output for file " << i;
    auto got = base::ReadJson(std::string_view(output).substr(start, end - start));
    ASSERT_TRUE(got);
    EXPECT_TRUE(SameAsPyYaml(docs[i], *got)) << "file " << i << ":\n" << *WriteYaml(docs[i]) << "read as "
                                             << output.substr(start, end - start);
    start = end + 1;
  }
}

class SavedRoundTripTest : public ScratchTest {};

TEST_F(SavedRoundTripTest, HostileTextsSurviveASaveAndALoad) {
  std::vector<Json> headers;
  for (const auto& value : HostileValues()) {
    if (!value.IsString()) continue;
    Json key = value.AsString().size() <= 800 ? value : Json("long");  // keys hold at most 800 bytes
    headers.push_back(Json::Object({{"key", key}, {"value", value}}));
  }
  Json request = Request("r1", "적대적 텍스트")
                     .With("headers", Json::Array(headers))
                     .With("description", Json("\n"))
                     .With("body", Json::Object({{"mode", "text"}, {"text", Json(" x\ny")}}));
  Json doc = Document(0).With("requests", Json::Array({request})).With("name", Json(" 이름\n둘째 줄"));
  Files files;
  auto saved = files.Save(base::Context(), Path("ws"), doc);
  ASSERT_TRUE(saved) << saved.error().message;
  auto loaded = Load(Path("ws"));
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->document, doc);
}

}  // namespace
}  // namespace corvane::workspace
