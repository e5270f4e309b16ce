// A test stand-in for Os: the real operations, each recorded and preceded by
// a hook that can fail it (the disk is then not touched), kill the process,
// or change the folder behind the caller's back. For fault-injection tests.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/os.h"

namespace corvane::platform {

class ScriptedOs : public Os {
 public:
  struct Op {
    std::string kind;  // write, atomic, rename, remove, mkdir, sync
    std::string path;  // as Dir::PathOf shows it
    std::string to;    // rename only
  };
  // Every operation asked for, in order, including failed ones.
  std::vector<Op> ops;
  // Runs before operation `number` (counted from 1); an error fails it.
  std::function<base::Status(const Op&, std::size_t number)> before;

  base::Status WriteNew(const Dir& dir, std::string_view name, std::string_view bytes, unsigned mode,
                        ModeBits bits) override {
    TRY(Note({"write", dir.PathOf(name), {}}));
    return Os::WriteNew(dir, name, bytes, mode, bits);
  }
  base::Status WriteAtomic(const Dir& dir, std::string_view name, std::string_view bytes) override {
    TRY(Note({"atomic", dir.PathOf(name), {}}));
    return Os::WriteAtomic(dir, name, bytes);
  }
  base::Status Rename(const Dir& from_dir, std::string_view from, const Dir& to_dir, std::string_view to) override {
    TRY(Note({"rename", from_dir.PathOf(from), to_dir.PathOf(to)}));
    return Os::Rename(from_dir, from, to_dir, to);
  }
  base::Status Remove(const Dir& dir, std::string_view name) override {
    TRY(Note({"remove", dir.PathOf(name), {}}));
    return Os::Remove(dir, name);
  }
  base::Status MakeFolder(const Dir& dir, std::string_view name, unsigned mode) override {
    TRY(Note({"mkdir", dir.PathOf(name), {}}));
    return Os::MakeFolder(dir, name, mode);
  }
  base::Status SyncFolder(const Dir& dir, std::string_view name) override {
    TRY(Note({"sync", dir.PathOf(name), {}}));
    return Os::SyncFolder(dir, name);
  }

  std::size_t Count(std::string_view kind) const {
    std::size_t n = 0;
    for (const auto& op : ops) n += op.kind == kind;
    return n;
  }

 private:
  base::Status Note(Op op) {
    ops.push_back(std::move(op));
    if (before) return before(ops.back(), ops.size());
    return base::Ok();
  }
};

}  // namespace corvane::platform
