// Builds a JSON value from libyaml's parse events without recursion: each open
// mapping or sequence is a frame on an explicit stack, so nesting costs heap,
// not stack, and is cut off at kMaxYamlDepth before libyaml reads deeper.
#include <yaml.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "workspace/yaml.h"
#include "workspace/yaml_scalar.h"

namespace corvane::workspace {
namespace {

using base::Json;

// libyaml reports a "!!name" tag as this prefix plus the name. TagName strips the prefix, so the
// checks compare bare names such as "str" or "map"; any other tag stays as written.
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// libyaml counts lines from zero, hence the added one.
std::string Line(const yaml_mark_t& mark) { return fmt::format("{}행", mark.line + 1); }

base::Error Problem(std::string_view what, const yaml_mark_t& mark) {
  return base::Error{fmt::format("{} ({})", what, Line(mark)), {}};
}

// One open collection. A sequence fills items; a mapping fills members, and key_lines holds each
// member's key line at the same index. Values under "<<" wait in merges until the mapping closes.
// At close, expanded_ minus weight_start is the weight that an alias to this collection adds.
struct Frame {
  bool mapping = false;
  bool flow = false;  // "[...]" or "{...}" rather than block style
  std::string anchor;
  std::size_t weight_start = 0;
  yaml_mark_t mark{};
  std::vector<Json> items;
  std::vector<Json::Member> members;
  std::vector<std::size_t> key_lines;
  std::vector<Json> merges;
  // Mapping state: whether a key was read and its value is due.
  bool have_key = false;
  // Set for an unquoted, untagged "<<" key, so Attach sends the next value to merges instead of
  // members.
  bool merge_key = false;
  std::string key;
  std::size_t key_line = 0;
};

// Owns one libyaml parser and one event at a time.
class Parser {
 public:
  explicit Parser(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() {
    if (have_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Frees the previous event first, so the returned pointer stays valid only until the next call.
  // On failure have_event_ stays false, so the destructor deletes nothing, and the message gives
  // libyaml's line and column counted from one.
  base::Result<const yaml_event_t*> Next() {
    if (have_event_) yaml_event_delete(&event_);
    have_event_ = false;
    if (!yaml_parser_parse(&parser_, &event_)) {
      const char* problem = parser_.problem ? parser_.problem : "unknown error";
      return base::Fail(fmt::format("YAML 형식이 올바르지 않습니다 ({}행 {}열: {})", parser_.problem_mark.line + 1,
                                    parser_.problem_mark.column + 1, problem));
    }
    have_event_ = true;
    return &event_;
  }

 private:
  yaml_parser_t parser_;
  yaml_event_t event_;
  bool have_event_ = false;
};

std::string_view View(const yaml_char_t* text, std::size_t length) {
  return {reinterpret_cast<const char*>(text), length};
}

std::string_view TagName(const yaml_char_t* tag) {
  if (tag == nullptr) return {};
  std::string_view t(reinterpret_cast<const char*>(tag));
  return t.starts_with(kTagPrefix) ? t.substr(kTagPrefix.size()) : t;
}

class Builder {
 public:
  // A failure in any handler returns at once, so nothing after a bad event is parsed. A second
  // document start is refused. Stream start, document end and any other events are skipped.
  base::Result<Json> Run(std::string_view text) {
    Parser parser(text);
    std::size_t documents = 0;
    while (true) {
      TRY_ASSIGN(const yaml_event_t* e, parser.Next());
      switch (e->type) {
        case YAML_STREAM_END_EVENT:
          return Finish();
        case YAML_DOCUMENT_START_EVENT:
          if (++documents > 1) return base::Fail(Problem("YAML 파일에는 문서가 하나만 있어야 합니다", e->start_mark));
          break;
        case YAML_MAPPING_START_EVENT:
        case YAML_SEQUENCE_START_EVENT:
          TRY(Open(*e));
          break;
        case YAML_MAPPING_END_EVENT:
        case YAML_SEQUENCE_END_EVENT:
          TRY(Close());
          break;
        case YAML_SCALAR_EVENT:
          TRY(Scalar(*e));
          break;
        case YAML_ALIAS_EVENT:
          TRY(Alias(*e));
          break;
        default:
          break;
      }
    }
  }

 private:
  // expanded_ is a running total that never shrinks. Each collection adds 2, each scalar its
  // length plus 3, and each alias the full weight of what it names. Example: a sequence of ten
  // "lol" scalars weighs 2 + 10 × 6 = 62, so a sequence of ten aliases to it adds 2 + 620 = 622.
  // The total grows tenfold per level until the limit stops the read.
  base::Status Grow(std::size_t weight, const yaml_mark_t& mark) {
    expanded_ += weight;
    if (expanded_ > kMaxYamlExpandedBytes) return base::Fail(Problem("YAML 별칭을 펼친 내용이 너무 큽니다", mark));
    return base::Ok();
  }

  bool ExpectingKey() const { return !stack_.empty() && stack_.back().mapping && !stack_.back().have_key; }

  // Collections cannot be keys. At most kMaxYamlDepth frames may be open, and flow collections
  // also count against kMaxYamlFlowDepth. Failing here ends the event loop, so libyaml never reads
  // deeper. weight_start is taken before Grow, so the 2 added for this opening counts toward an
  // anchored collection's weight.
  base::Status Open(const yaml_event_t& e) {
    bool mapping = e.type == YAML_MAPPING_START_EVENT;
    if (ExpectingKey()) return base::Fail(Problem("YAML 키는 문자열이어야 합니다", e.start_mark));
    bool flow = mapping ? e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                        : e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
    if (stack_.size() >= kMaxYamlDepth || (flow && flow_depth_ >= kMaxYamlFlowDepth)) {
      return base::Fail(Problem("YAML 중첩이 너무 깊습니다", e.start_mark));
    }
    auto tag = TagName(mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag);
    if (!tag.empty() && tag != "!" && tag != (mapping ? "map" : "seq")) {
      return base::Fail(Problem(fmt::format("지원하지 않는 YAML 태그입니다: {}", tag), e.start_mark));
    }
    const yaml_char_t* anchor = mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
    Frame frame;
    frame.mapping = mapping;
    frame.flow = flow;
    flow_depth_ += flow ? 1 : 0;
    frame.anchor = anchor ? reinterpret_cast<const char*>(anchor) : "";
    frame.weight_start = expanded_;
    frame.mark = e.start_mark;
    stack_.push_back(std::move(frame));
    return Grow(2, e.start_mark);
  }

  // libyaml reports an end only after its matching start, so the stack is not empty here. The
  // anchor is stored only once the value is complete, so an alias inside its own collection fails
  // as undefined. A reused anchor name replaces the earlier value for later aliases.
  base::Status Close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    flow_depth_ -= frame.flow ? 1 : 0;
    Json value;
    if (frame.mapping) {
      TRY_ASSIGN(value, BuildMapping(frame));
    } else {
      value = Json::Array(std::move(frame.items));
    }
    if (!frame.anchor.empty()) anchors_[frame.anchor] = {value, expanded_ - frame.weight_start};
    return Attach(std::move(value), frame.mark);
  }

  base::Result<Json> BuildMapping(Frame& frame) {
    std::vector<std::size_t> order(frame.members.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return frame.members[a].first < frame.members[b].first; });
    for (std::size_t i = 1; i < order.size(); ++i) {
      const auto& key = frame.members[order[i]].first;
      if (key == frame.members[order[i - 1]].first) {
        std::size_t line = std::max(frame.key_lines[order[i]], frame.key_lines[order[i - 1]]);
        return base::Fail(fmt::format("YAML 키가 중복됩니다: {} ({}행)", key, line));
      }
    }
    if (!frame.merges.empty()) {
      // Keys written in the mapping win over merged ones; among the merged
      // mappings the earlier one wins.
      std::set<std::string_view> seen;
      for (const auto& m : frame.members) seen.insert(m.first);
      std::vector<Json::Member> merged;
      for (const auto& source : frame.merges) {
        for (const auto& m : source.Members()) {
          if (seen.insert(m.first).second) merged.push_back(m);
        }
      }
      // Merged members come after the written ones. Example: "<<: {x: 1, y: 2}" followed by "y: 3"
      // gives y: 3, then x: 1.
      for (auto& m : merged) frame.members.push_back(std::move(m));
    }
    return Json::Object(std::move(frame.members));
  }

  // Places a finished value: as the root when no collection is open, appended in a sequence, or in
  // a mapping alternately as key and value. Keys must be strings, so numbers, booleans, null and
  // collections are refused as keys. A merge value must be a mapping or a sequence made only of
  // mappings; the elements of such a sequence are copied in order.
  base::Status Attach(Json value, const yaml_mark_t& mark) {
    if (stack_.empty()) {
      root_ = std::move(value);
      have_root_ = true;
      return base::Ok();
    }
    Frame& top = stack_.back();
    if (!top.mapping) {
      top.items.push_back(std::move(value));
      return base::Ok();
    }
    if (!top.have_key) {
      if (!value.IsString()) return base::Fail(Problem("YAML 키는 문자열이어야 합니다", mark));
      top.key = value.AsString();
      top.key_line = mark.line + 1;
      top.merge_key = false;
      top.have_key = true;
      return base::Ok();
    }
    top.have_key = false;
    if (top.merge_key) {
      if (value.IsObject()) {
        top.merges.push_back(std::move(value));
      } else if (value.IsArray() && std::all_of(value.Items().begin(), value.Items().end(),
                                                 [](const Json& v) { return v.IsObject(); })) {
        for (const auto& source : value.Items()) top.merges.push_back(source);
      } else {
        return base::Fail(Problem("YAML 병합 키(<<)의 값은 객체나 객체 목록이어야 합니다", mark));
      }
      return base::Ok();
    }
    // key_lines grows together with members, so their indices stay matched for BuildMapping.
    top.members.emplace_back(std::move(top.key), std::move(value));
    top.key_lines.push_back(top.key_line);
    return base::Ok();
  }

  // An untagged quoted or block scalar is always text. The tags "!", str and timestamp keep the
  // text as written, and null gives null whatever the text says. For bool, int and float the text
  // goes through ResolvePlain, even when quoted, and must resolve to the matching kind: "!!int x"
  // fails, "!!float 1" passes, and "!!float .inf" fails the tag check before it reaches the
  // non-finite error.
  base::Result<Json> ScalarValue(const yaml_event_t& e) {
    auto text = View(e.data.scalar.value, e.data.scalar.length);
    auto tag = TagName(e.data.scalar.tag);
    bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    if (tag.empty() && !plain) return Json(std::string(text));
    if (tag == "!" || tag == "str" || tag == "timestamp") return Json(std::string(text));
    if (!tag.empty() && tag != "null" && tag != "bool" && tag != "int" && tag != "float") {
      return base::Fail(Problem(fmt::format("지원하지 않는 YAML 태그입니다: {}", tag), e.start_mark));
    }
    if (tag == "null") return Json();
    PlainValue v = ResolvePlain(text);
    bool fits = tag.empty() || (tag == "bool" && (v.kind == PlainKind::kTrue || v.kind == PlainKind::kFalse)) ||
                ((tag == "int" || tag == "float") && v.kind == PlainKind::kNumber);
    if (!fits) return base::Fail(Problem(fmt::format("YAML 값이 태그 {}와 맞지 않습니다", tag), e.start_mark));
    switch (v.kind) {
      case PlainKind::kText: return Json(std::string(text));
      case PlainKind::kNull: return Json();
      case PlainKind::kTrue: return Json(true);
      case PlainKind::kFalse: return Json(false);
      case PlainKind::kNumber: return Json(v.number);
      case PlainKind::kNonFinite: break;
    }
    return base::Fail(Problem("YAML 숫자는 유한한 값이어야 합니다", e.start_mark));
  }

  // Every scalar is weighed first, keys included. Only an unquoted, untagged "<<" in key position
  // becomes a merge key, so a quoted '<<' is an ordinary key. An anchored scalar keeps the same
  // weight it adds here.
  base::Status Scalar(const yaml_event_t& e) {
    bool plain_untagged = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && e.data.scalar.tag == nullptr;
    auto text = View(e.data.scalar.value, e.data.scalar.length);
    TRY(Grow(text.size() + 3, e.start_mark));
    if (ExpectingKey() && plain_untagged && text == "<<") {
      Frame& top = stack_.back();
      top.have_key = true;
      top.merge_key = true;
      return base::Ok();
    }
    TRY_ASSIGN(Json value, ScalarValue(e));
    if (e.data.scalar.anchor) {
      anchors_[reinterpret_cast<const char*>(e.data.scalar.anchor)] = {value, text.size() + 3};
    }
    return Attach(std::move(value), e.start_mark);
  }

  // The anchor's weight is added before its value is attached, so an alias that would pass the
  // limit fails before the copy.
  base::Status Alias(const yaml_event_t& e) {
    auto it = anchors_.find(reinterpret_cast<const char*>(e.data.alias.anchor));
    if (it == anchors_.end()) {
      return base::Fail(Problem(
          fmt::format("정의되지 않은 YAML 별칭입니다: *{}", reinterpret_cast<const char*>(e.data.alias.anchor)),
          e.start_mark));
    }
    TRY(Grow(it->second.weight, e.start_mark));
    return Attach(it->second.value, e.start_mark);
  }

  // An empty stream, a comment-only file, a bare "null" or a lone "---" leaves no root or a null
  // root, and each gives an empty object. Any other root that is not a mapping is refused.
  base::Result<Json> Finish() {
    if (!have_root_ || root_.IsNull()) return Json::Object();
    if (!root_.IsObject()) return base::Fail("YAML 파일의 최상위 값은 키와 값의 모음이어야 합니다");
    return std::move(root_);
  }

  struct Anchored {
    Json value;
    std::size_t weight = 0;
  };

  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::size_t expanded_ = 0;
  std::size_t flow_depth_ = 0;  // open flow collections
  Json root_;
  bool have_root_ = false;
};

}  // namespace

// Each call uses a fresh Builder, so anchors, depth and weight never carry over from one read to
// the next.
base::Result<Json> ReadYaml(std::string_view text) { return Builder().Run(text); }

}  // namespace corvane::workspace
