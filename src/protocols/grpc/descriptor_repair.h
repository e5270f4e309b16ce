// Mends file descriptors that a reflection service sends without all of
// their imports. Some servers (the Node reflection package among them)
// rename files and drop the import of a file whose types they still use,
// such as the well-known types, or name a map's entry type unlike protoc;
// a descriptor pool refuses such files. The repair adds the missing import
// when the type's file is known and gives map entries their standard names.
#pragma once

#include <google/protobuf/descriptor.pb.h>

#include <map>
#include <string>
#include <vector>

namespace corvane::protocols::grpc {

class DescriptorRepair {
 public:
  // Gives every map entry type of `file` the name protoc gives it
  // ("<Field>Entry"), updating the field that uses it.
  static void FixMapEntries(google::protobuf::FileDescriptorProto& file);
  // Remembers the types that `file` defines.
  void Index(const google::protobuf::FileDescriptorProto& file);
  // The types `file` uses that no indexed file defines.
  std::vector<std::string> Unknown(const google::protobuf::FileDescriptorProto& file) const;
  // Adds to `file`'s imports every indexed file defining a type it uses.
  void Repair(google::protobuf::FileDescriptorProto& file) const;

 private:
  // The file defining `name` as used in a file of `package`, or nullptr.
  const std::string* FileOf(const std::string& package, const std::string& name) const;

  std::map<std::string, std::string> type_files_;  // full type name -> file name
};

}  // namespace corvane::protocols::grpc
