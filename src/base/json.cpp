/*
 * Implements an immutable, reference-counted JSON value. Null, bool and plain numbers live in the
 * Json itself; strings, arrays, objects and numbers kept with their literal live in a shared Node,
 * whose count copies raise and Release lowers, deleting it at zero. With, Without, Append and
 * WithItem never change a node: they copy the member or item vector into a new node that shares
 * the children. Each node lazily caches its output size and written text through atomics, so any
 * thread may read them.
 */
#include "base/json.h"

#include <algorithm>
#include <cmath>

namespace corvane::base {

struct Json::Node {
  explicit Node(Kind k) : kind(k) {}
  // Starts at 1 for the Json that creates the node.
  mutable std::atomic<std::uint32_t> refs{1};
  // Remembered output size; -1 until first asked.
  mutable std::atomic<std::int64_t> json_size{-1};
  // Bit flags set by SetMark and tested by HasMark; bits are only ever added.
  mutable std::atomic<std::uint32_t> marks{0};
  // The written text of this value, kept once asked for (see WrittenText).
  mutable std::atomic<const std::string*> written{nullptr};
  ~Node() { delete written.load(std::memory_order_acquire); }
  Kind kind;
  // Payloads; only the one matching `kind` is used.
  std::string text;            // string, or the literal of a boxed number
  double number = 0;           // boxed number
  std::vector<Json> items;     // array
  std::vector<Member> members; // object, sorted by key, keys unique
};

namespace {

// Static fallbacks so AsString and Get can return references for a wrong kind or a missing key.
const std::string kEmptyString;
const Json kNull;

bool KeyLess(const Json::Member& m, std::string_view key) { return m.first < key; }

}  // namespace

Json::Json(std::string text) : kind_(Kind::kString) {
  u_.node = new Node(Kind::kString);
  u_.node->text = std::move(text);
}

Json Json::NumberWithText(double value, std::string text) {
  Node* node = new Node(Kind::kNumber);
  node->number = value;
  node->text = std::move(text);
  Json j(Kind::kNumber, node);
  j.boxed_ = true;
  return j;
}

Json Json::Array(std::vector<Json> items) {
  Node* node = new Node(Kind::kArray);
  node->items = std::move(items);
  return Json(Kind::kArray, node);
}

Json Json::Object(std::vector<Member> members) {
  // Members already in strictly increasing key order (the usual case for
  // objects built in code) need neither the sort nor the copy.
  if (std::adjacent_find(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return !(a.first < b.first); }) == members.end()) {
    Node* node = new Node(Kind::kObject);
    node->members = std::move(members);
    return Json(Kind::kObject, node);
  }
  // Stable sort keeps repeated keys in input order, so the last one wins below.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  std::vector<Member> unique;
  unique.reserve(members.size());
  for (auto& m : members) {
    // Keys b=1, a=2, b=3 sort to a=2, b=1, b=3; the second b overwrites the first, giving a=2,
    // b=3.
    if (!unique.empty() && unique.back().first == m.first) {
      unique.back().second = std::move(m.second);
    } else {
      unique.push_back(std::move(m));
    }
  }
  Node* node = new Node(Kind::kObject);
  node->members = std::move(unique);
  return Json(Kind::kObject, node);
}

Json::Json(const Json& other) noexcept : u_(other.u_), kind_(other.kind_), boxed_(other.boxed_) {
  if (HasNode()) u_.node->refs.fetch_add(1, std::memory_order_relaxed);
}

Json::Json(Json&& other) noexcept : u_(other.u_), kind_(other.kind_), boxed_(other.boxed_) {
  other.kind_ = Kind::kNull;
  other.boxed_ = false;
  other.u_.node = nullptr;
}

Json& Json::operator=(const Json& other) noexcept {
  if (this != &other) {
    // Making the copy before releasing keeps other alive even when it is held only inside the
    // value being replaced.
    Json copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Json& Json::operator=(Json&& other) noexcept {
  if (this != &other) {
    Release();
    u_ = other.u_;
    kind_ = other.kind_;
    boxed_ = other.boxed_;
    // The moved-from value becomes null so its destructor releases nothing.
    other.kind_ = Kind::kNull;
    other.boxed_ = false;
    other.u_.node = nullptr;
  }
  return *this;
}

Json::~Json() { Release(); }

void Json::Release() noexcept {
  // acq_rel makes every other holder's use of the node happen before the last holder deletes it.
  if (HasNode() && u_.node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete u_.node;
  kind_ = Kind::kNull;
  boxed_ = false;
  u_.node = nullptr;
}

double Json::AsNumber() const {
  if (kind_ != Kind::kNumber) return 0;
  return boxed_ ? u_.node->number : u_.number;
}

const std::string& Json::AsString() const { return kind_ == Kind::kString ? u_.node->text : kEmptyString; }

std::string_view Json::NumberText() const {
  return (kind_ == Kind::kNumber && boxed_) ? std::string_view(u_.node->text) : std::string_view();
}

std::span<const Json> Json::Items() const {
  if (kind_ != Kind::kArray) return {};
  return u_.node->items;
}

std::span<const Json::Member> Json::Members() const {
  if (kind_ != Kind::kObject) return {};
  return u_.node->members;
}

std::size_t Json::size() const {
  if (kind_ == Kind::kArray) return u_.node->items.size();
  if (kind_ == Kind::kObject) return u_.node->members.size();
  return 0;
}

const Json* Json::Find(std::string_view key) const {
  if (kind_ != Kind::kObject) return nullptr;
  const auto& members = u_.node->members;
  // Members are sorted by key, so lower_bound finds a key in logarithmic time.
  auto it = std::lower_bound(members.begin(), members.end(), key, KeyLess);
  if (it == members.end() || it->first != key) return nullptr;
  return &it->second;
}

const Json& Json::Get(std::string_view key) const {
  const Json* found = Find(key);
  return found ? *found : kNull;
}

Json Json::With(std::string_view key, Json value) const {
  std::vector<Member> members;
  // A non-object starts from no members, so With on null builds a one-member object.
  if (kind_ == Kind::kObject) members = u_.node->members;
  auto it = std::lower_bound(members.begin(), members.end(), key, KeyLess);
  if (it != members.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    members.insert(it, Member(std::string(key), std::move(value)));
  }
  Node* node = new Node(Kind::kObject);
  node->members = std::move(members);
  return Json(Kind::kObject, node);
}

Json Json::Without(std::string_view key) const {
  // Also returns the value unchanged for non-objects, since Find gives nullptr for them.
  if (!Find(key)) return *this;
  std::vector<Member> members;
  members.reserve(size() - 1);
  for (const auto& m : u_.node->members) {
    if (m.first != key) members.push_back(m);
  }
  Node* node = new Node(Kind::kObject);
  node->members = std::move(members);
  return Json(Kind::kObject, node);
}

Json Json::Append(Json item) const {
  std::vector<Json> items;
  if (kind_ == Kind::kArray) {
    items.reserve(u_.node->items.size() + 1);
    items = u_.node->items;
  }
  items.push_back(std::move(item));
  return Array(std::move(items));
}

Json Json::WithItem(std::size_t index, Json item) const {
  // Non-arrays and out-of-range indexes return the value unchanged instead of failing.
  if (kind_ != Kind::kArray || index >= u_.node->items.size()) return *this;
  std::vector<Json> items = u_.node->items;
  items[index] = std::move(item);
  return Array(std::move(items));
}

const std::string* Json::WrittenText() const {
  if (kind_ != Kind::kArray && kind_ != Kind::kObject) return nullptr;
  if (const std::string* known = u_.node->written.load(std::memory_order_acquire)) return known;
  auto* text = new std::string();
  text->reserve(JsonSize());
  AppendJson(*text, *this);
  const std::string* expected = nullptr;
  // The first thread to publish its text wins; later callers get that same string, which lives
  // until the node is deleted.
  if (!u_.node->written.compare_exchange_strong(expected, text, std::memory_order_acq_rel)) {
    delete text;  // another thread wrote the same text first
    return expected;
  }
  return text;
}

bool Json::HasMark(std::uint32_t mark) const {
  return HasNode() && (u_.node->marks.load(std::memory_order_acquire) & mark) == mark;
}

void Json::SetMark(std::uint32_t mark) const {
  if (HasNode()) u_.node->marks.fetch_or(mark, std::memory_order_acq_rel);
}

bool Json::SameNode(const Json& other) const {
  if (kind_ != other.kind_) return false;
  if (HasNode() && other.HasNode()) return u_.node == other.u_.node;
  return false;
}

bool operator==(const Json& a, const Json& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.SameNode(b)) return true;
  switch (a.kind_) {
    case Json::Kind::kNull:
      return true;
    case Json::Kind::kBool:
      return a.u_.boolean == b.u_.boolean;
    case Json::Kind::kNumber:
      // Numbers compare by value, so a boxed 1 and a plain 1 are equal whatever their literals.
      return a.AsNumber() == b.AsNumber();
    case Json::Kind::kString:
      return a.u_.node->text == b.u_.node->text;
    case Json::Kind::kArray:
      // Vector equality recurses through this operator into every item or member.
      return a.u_.node->items == b.u_.node->items;
    case Json::Kind::kObject:
      return a.u_.node->members == b.u_.node->members;
  }
  return false;
}

std::size_t Json::JsonSize() const {
  // Null, bool and numbers, boxed ones included, are measured by writing them, uncached.
  if (!HasNode() || kind_ == Kind::kNumber) {
    std::string out;
    AppendJson(out, *this);
    return out.size();
  }
  std::int64_t known = u_.node->json_size.load(std::memory_order_relaxed);
  if (known >= 0) return static_cast<std::size_t>(known);
  std::size_t total = 0;
  switch (kind_) {
    case Kind::kString:
      total = JsonStringSize(u_.node->text);
      break;
    case Kind::kArray:
      // Brackets plus one comma between neighbours, plus each item: [1,2,3] is 2 + 2 + 3 = 7 when
      // each number writes as one character.
      total = 2 + (u_.node->items.empty() ? 0 : u_.node->items.size() - 1);
      for (const auto& item : u_.node->items) total += item.JsonSize();
      break;
    case Kind::kObject:
      total = 2 + (u_.node->members.empty() ? 0 : u_.node->members.size() - 1);
      // Per member: the quoted key, a colon and the value; {"k":1} counts 2 + 0 commas + 3 + 1 + 1
      // = 7 when the key quotes to 3 characters.
      for (const auto& m : u_.node->members) total += JsonStringSize(m.first) + 1 + m.second.JsonSize();
      break;
    default:
      break;
  }
  // Relaxed is enough: racing threads compute and store the same total.
  u_.node->json_size.store(static_cast<std::int64_t>(total), std::memory_order_relaxed);
  return total;
}

}  // namespace corvane::base
