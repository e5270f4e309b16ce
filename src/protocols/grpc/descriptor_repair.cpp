/*
 * Repairs descriptors from server reflection so that a descriptor pool accepts them. FixMapEntries
 * renames map entry types within one file and keeps no state. Index fills type_files_ with the
 * defining file of each message and enum. Unknown and Repair gather the type names a file refers
 * to and resolve each one through FileOf against that map. Every defining file must be indexed
 * before Unknown or Repair sees a file that uses its types.
 */
#include "protocols/grpc/descriptor_repair.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace corvane::protocols::grpc {
namespace {

namespace pb = google::protobuf;

// A file without a package has an empty scope, so its top-level names stay bare: Join("", "Foo")
// is "Foo", and Join("a.b", "Foo") is "a.b.Foo".
std::string Join(const std::string& scope, const std::string& name) {
  return scope.empty() ? name : scope + "." + name;
}

// Records the message, and every message and enum nested under it at any depth, by full name.
// emplace keeps the first file seen when two files define the same name.
void IndexMessage(const pb::DescriptorProto& message, const std::string& scope, const std::string& file,
                  std::map<std::string, std::string>& out) {
  const std::string full = Join(scope, message.name());
  out.emplace(full, file);
  for (const auto& nested : message.nested_type()) IndexMessage(nested, full, file, out);
  for (const auto& e : message.enum_type()) out.emplace(Join(full, e.name()), file);
}

// Type names as descriptors hold them: fully qualified with a leading ".",
// or, from some servers, relative to the file's package.
void AddName(const std::string& name, std::set<std::string>& out) {
  // Scalar fields carry an empty type_name and non-extension fields an empty extendee, so empty
  // names are skipped.
  if (!name.empty()) out.insert(name);
}

void UsedInMessage(const pb::DescriptorProto& message, std::set<std::string>& out) {
  for (const auto& field : message.field()) {
    AddName(field.type_name(), out);
    AddName(field.extendee(), out);
  }
  for (const auto& field : message.extension()) {
    AddName(field.type_name(), out);
    AddName(field.extendee(), out);
  }
  for (const auto& nested : message.nested_type()) UsedInMessage(nested, out);
}

// Names are gathered into a set, so each one is looked up once and in sorted order, however many
// fields use it.
std::set<std::string> Used(const pb::FileDescriptorProto& file) {
  std::set<std::string> used;
  for (const auto& message : file.message_type()) UsedInMessage(message, used);
  for (const auto& field : file.extension()) {
    AddName(field.type_name(), used);
    AddName(field.extendee(), used);
  }
  for (const auto& service : file.service()) {
    for (const auto& method : service.method()) {
      AddName(method.input_type(), used);
      AddName(method.output_type(), used);
    }
  }
  return used;
}

// "first_name" -> "FirstName", as protoc names map entries.
std::string CamelCase(const std::string& field) {
  std::string out;
  bool upper = true;
  for (char c : field) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // Underscores are dropped and the letter after one is capitalised: "a__b1_c" gives "AB1C".
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

void FixMapEntriesIn(pb::DescriptorProto& message) {
  for (pb::FieldDescriptorProto& field : *message.mutable_field()) {
    if (field.label() != pb::FieldDescriptorProto::LABEL_REPEATED ||
        field.type() != pb::FieldDescriptorProto::TYPE_MESSAGE) {
      continue;
    }
    // For field "tags" typed ".pkg.Msg.TagsMapEntry", wanted is "TagsEntry". The nested
    // "TagsMapEntry" marked map_entry is renamed, and the field's type becomes
    // ".pkg.Msg.TagsEntry". A nested type without map_entry is left alone.
    const std::string& type_name = field.type_name();
    const std::size_t dot = type_name.rfind('.');
    const std::string last = dot == std::string::npos ? type_name : type_name.substr(dot + 1);
    const std::string wanted = CamelCase(field.name()) + "Entry";
    if (last == wanted) continue;
    for (pb::DescriptorProto& nested : *message.mutable_nested_type()) {
      if (nested.name() != last || !nested.options().map_entry()) continue;
      nested.set_name(wanted);
      field.set_type_name(dot == std::string::npos ? wanted : type_name.substr(0, dot + 1) + wanted);
      break;
    }
  }
  // Nested messages are fixed after this level's fields, so map fields declared inside them are
  // renamed too.
  for (pb::DescriptorProto& nested : *message.mutable_nested_type()) FixMapEntriesIn(nested);
}

}  // namespace

void DescriptorRepair::FixMapEntries(pb::FileDescriptorProto& file) {
  for (pb::DescriptorProto& message : *file.mutable_message_type()) FixMapEntriesIn(message);
}

void DescriptorRepair::Index(const pb::FileDescriptorProto& file) {
  for (const auto& message : file.message_type()) IndexMessage(message, file.package(), file.name(), type_files_);
  for (const auto& e : file.enum_type()) type_files_.emplace(Join(file.package(), e.name()), file.name());
}

const std::string* DescriptorRepair::FileOf(const std::string& package, const std::string& name) const {
  if (name.starts_with('.')) {
    auto it = type_files_.find(name.substr(1));
    return it == type_files_.end() ? nullptr : &it->second;
  }
  // Relative names resolve from the innermost package scope outwards.
  std::string scope = package;
  // For package "a.b" and name "C" this tries "a.b.C", then "a.C", then "C", and gives nullptr
  // once the empty scope misses.
  while (true) {
    auto it = type_files_.find(Join(scope, name));
    if (it != type_files_.end()) return &it->second;
    if (scope.empty()) return nullptr;
    std::size_t dot = scope.rfind('.');
    scope = dot == std::string::npos ? std::string() : scope.substr(0, dot);
  }
}

std::vector<std::string> DescriptorRepair::Unknown(const pb::FileDescriptorProto& file) const {
  std::vector<std::string> unknown;
  for (const std::string& type : Used(file)) {
    // Reported without the leading dot, so ".x.Y" and a relative "x.Y" read alike.
    if (FileOf(file.package(), type) == nullptr) unknown.push_back(type.starts_with('.') ? type.substr(1) : type);
  }
  return unknown;
}

void DescriptorRepair::Repair(pb::FileDescriptorProto& file) const {
  for (const std::string& type : Used(file)) {
    const std::string* defined_in = FileOf(file.package(), type);
    // Types that no indexed file defines are left for Unknown to report, and a file never imports
    // itself.
    if (defined_in == nullptr || *defined_in == file.name()) continue;
    const auto& deps = file.dependency();
    // An import is added once, even when several used types live in the same file.
    if (std::find(deps.begin(), deps.end(), *defined_in) == deps.end()) file.add_dependency(*defined_in);
  }
}

}  // namespace corvane::protocols::grpc
