// The JSON value used for workspace documents and for everything the core
// hands out. Values are immutable and share their nodes: copying one is a
// reference-count increment, and an edit (With, Without, Append...) returns a
// new value that copies only the path it changes. Any number of threads may
// read and copy the same value at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::base {

class Json {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, Json>;

  Json() noexcept : kind_(Kind::kNull) { u_.node = nullptr; }
  Json(std::nullptr_t) noexcept : Json() {}
  Json(bool b) noexcept : kind_(Kind::kBool) { u_.boolean = b; }
  Json(double d) noexcept : kind_(Kind::kNumber) { u_.number = d; }
  Json(int i) noexcept : Json(static_cast<double>(i)) {}
  Json(long i) noexcept : Json(static_cast<double>(i)) {}
  Json(long long i) noexcept : Json(static_cast<double>(i)) {}
  Json(unsigned i) noexcept : Json(static_cast<double>(i)) {}
  Json(unsigned long i) noexcept : Json(static_cast<double>(i)) {}
  Json(unsigned long long i) noexcept : Json(static_cast<double>(i)) {}
  Json(std::string text);
  Json(std::string_view text) : Json(std::string(text)) {}
  Json(const char* text) : Json(std::string(text)) {}

  // A number that remembers the literal it was read from (valid JSON number
  // text); the writer writes the literal, comparisons use the value.
  static Json NumberWithText(double value, std::string text);
  static Json Array(std::vector<Json> items = {});
  // Keys are sorted by byte order; for a repeated key the last one wins.
  static Json Object(std::vector<Member> members = {});
  static Json Object(std::initializer_list<Member> members) { return Object(std::vector<Member>(members)); }

  Json(const Json& other) noexcept;
  Json(Json&& other) noexcept;
  Json& operator=(const Json& other) noexcept;
  Json& operator=(Json&& other) noexcept;
  ~Json();

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsBool() const { return kind_ == Kind::kBool; }
  bool IsNumber() const { return kind_ == Kind::kNumber; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsArray() const { return kind_ == Kind::kArray; }
  bool IsObject() const { return kind_ == Kind::kObject; }

  // Accessors of the wrong kind return the empty answer: false, 0, "", no items.
  bool AsBool() const { return kind_ == Kind::kBool && u_.boolean; }
  double AsNumber() const;
  const std::string& AsString() const;
  // The literal a number was read from, or empty when none was kept.
  std::string_view NumberText() const;

  std::span<const Json> Items() const;
  std::span<const Member> Members() const;
  // Items of an array, members of an object, 0 otherwise.
  std::size_t size() const;

  // Member lookup on an object; nullptr when absent or not an object.
  const Json* Find(std::string_view key) const;
  // The member's value, or null when absent.
  const Json& Get(std::string_view key) const;
  bool Has(std::string_view key) const { return Find(key) != nullptr; }

  // Edits returning a new value. On a non-object, With starts from an empty
  // object; on a non-array, Append starts from an empty array.
  Json With(std::string_view key, Json value) const;
  Json Without(std::string_view key) const;
  Json Append(Json item) const;
  Json WithItem(std::size_t index, Json item) const;

  // Deep equality; numbers compare by value, objects by their sorted members.
  friend bool operator==(const Json& a, const Json& b);

  // True when both values share the same node (or are equal scalars). Shared
  // nodes are equal without looking inside.
  bool SameNode(const Json& other) const;

  // Byte length of this value as Write() writes it, remembered per node so
  // that asking again for an unchanged subtree costs nothing.
  std::size_t JsonSize() const;

  // The written form of an array or object, produced once and kept with the
  // node (nullptr for other kinds). The writer uses it for large list items,
  // so writing a document again after a small edit copies the unchanged
  // items' text instead of formatting them anew.
  const std::string* WrittenText() const;

  // Marks remember facts about a node that cannot change because nodes are
  // immutable, such as "this subtree passed a check". Each caller owns its
  // bits. Scalars held inline carry no marks: HasMark is false and SetMark does
  // nothing.
  bool HasMark(std::uint32_t mark) const;
  void SetMark(std::uint32_t mark) const;

  struct Node;

 private:
  explicit Json(Kind kind, Node* node) noexcept : kind_(kind) { u_.node = node; }
  bool HasNode() const { return kind_ >= Kind::kString || (kind_ == Kind::kNumber && boxed_); }
  void Release() noexcept;

  union {
    bool boolean;
    double number;
    Node* node;
  } u_;
  Kind kind_;
  bool boxed_ = false;  // a number held in a node, with its literal text
};

// Writes the output form every Corvane component uses: object keys in byte
// order, no insignificant white space, "<", ">", "&", U+2028 and U+2029 written
// as \u escapes, invalid UTF-8 replaced by U+FFFD, and numbers in the shortest
// form that reads back as the same double (plain for magnitudes in [1e-6, 1e21),
// with an exponent otherwise: 1e+21, 1e-7).
// How numbers that remember their literal text are written.
enum class NumberForm {
  kAsRead,    // the literal they were read with
  kShortest,  // the shortest form of the value, like every other number
};
std::string WriteJson(const Json& value, NumberForm numbers = NumberForm::kAsRead);
void AppendJson(std::string& out, const Json& value, NumberForm numbers = NumberForm::kAsRead);
// Only the number form: 1, 1.5, 1e+21, 1e-7, -0.
void AppendJsonNumber(std::string& out, double value);
// A JSON string literal with the quotes.
void AppendJsonString(std::string& out, std::string_view text);
// The size of what AppendJsonString writes for `text`, counted without writing it.
std::size_t JsonStringSize(std::string_view text);

}  // namespace corvane::base
