/*
 * Builds a ProtoSource from a protobuf Importer whose source tree reads only beneath the protos
 * folder handle. LoadProtoSource checks the request, opens the workspace and its protos folder,
 * turns each named file into a relative path, then imports the names in order. The parser calls
 * FolderTree::Open for each named and imported file. Open serves well-known types from built-in
 * copies and other files through the path rules, a cache and one shared file and byte budget.
 * Loader failures are kept by FolderTree and take precedence over parse errors, of which
 * FirstError keeps only the first.
 */
#include "protocols/grpc/proto_source.h"

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "protocols/grpc/embedded_protos.h"
#include "protocols/grpc/proto_path.h"

namespace corvane::protocols::grpc {
namespace {

namespace pb = google::protobuf;

constexpr char kBadList[] = "작업 폴더와 proto 파일 목록을 확인하세요";
constexpr char kOverBudget[] = "proto 가져오기 용량을 초과했습니다";
constexpr char kParseFailed[] = "proto 정의를 읽지 못했습니다: {}";

// An input stream over text that it keeps alive itself.
class OwnedTextStream : public pb::io::ZeroCopyInputStream {
 public:
  explicit OwnedTextStream(std::string text)
      : text_(std::move(text)), stream_(text_.data(), static_cast<int>(text_.size())) {}
  bool Next(const void** data, int* size) override { return stream_.Next(data, size); }
  void BackUp(int count) override { stream_.BackUp(count); }
  bool Skip(int count) override { return stream_.Skip(count); }
  int64_t ByteCount() const override { return stream_.ByteCount(); }

 private:
  std::string text_;
  pb::io::ArrayInputStream stream_;
};

// Serves the parser: well-known types from the built-in copies, everything
// else from the protos folder through its handle, each file read once.
class FolderTree : public pb::compiler::SourceTree {
 public:
  FolderTree(EndCheck ended, std::string protos_path, platform::Fd protos)
      : ended_(std::move(ended)), protos_path_(std::move(protos_path)), protos_(std::move(protos)) {}

  // Under the SourceTree contract the caller owns the returned stream; nullptr reports failure,
  // with the reason left for GetLastErrorMessage.
  pb::io::ZeroCopyInputStream* Open(const std::string& filename) override {
    base::Result<std::string> text = Load(filename);
    std::lock_guard lock(mu_);
    if (!text) {
      last_error_ = text.error().message;
      // Every failure of Load is kept, path refusals included, so ImportedSource::Import returns
      // it in place of the parser's report.
      if (!fatal_) fatal_ = text.error();
      return nullptr;
    }
    return new OwnedTextStream(std::move(*text));
  }
  std::string GetLastErrorMessage() override {
    std::lock_guard lock(mu_);
    return last_error_;
  }

  // The first failure of the loader itself (budget, links, reading, the
  // context), which stands on its own instead of as a parse error.
  std::optional<base::Error> fatal() const {
    std::lock_guard lock(mu_);
    return fatal_;
  }

 private:
  base::Result<std::string> Load(const std::string& filename) {
    // The caller's end is checked before each file, so a cancelled run stops at the next file the
    // parser asks for.
    if (std::string end = ended_ ? ended_() : std::string(); !end.empty()) return base::Fail(end);
    // Well-known files are neither cached nor counted against the budget.
    if (std::optional<std::string_view> known = WellKnownProto(filename)) return std::string(*known);
    // Import names are already relative to the protos folder, so no "protos/" is stripped here.
    TRY_ASSIGN(std::string rel, ProtoRelative(protos_path_, filename, ProtoPrefix::kKeep));
    {
      std::lock_guard lock(mu_);
      // A cache hit returns a copy without counting the file or its bytes again.
      if (auto it = cache_.find(rel); it != cache_.end()) return it->second;
      // Refusing here, before opening, avoids reading a file that could not be kept.
      if (cache_.size() >= kMaxLoadedProtos) return base::Fail(kOverBudget);
    }
    TRY_ASSIGN(platform::Fd fd, OpenRegularProto(protos_.get(), rel));
    TRY_ASSIGN(std::string text, ReadProto(fd.get()));
    std::lock_guard lock(mu_);
    // The lock is released while the file is read, so the file count is checked again, and the
    // byte total grows only for a file that fits.
    if (cache_.size() >= kMaxLoadedProtos || total_ + text.size() > kMaxLoadedProtoBytes) {
      return base::Fail(kOverBudget);
    }
    total_ += text.size();
    cache_.emplace(rel, text);
    return text;
  }

  EndCheck ended_;
  std::string protos_path_;
  platform::Fd protos_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> cache_;
  std::size_t total_ = 0;
  std::string last_error_;
  std::optional<base::Error> fatal_;
};

// Keeps the first error the parser reports, with its place.
class FirstError : public pb::compiler::MultiFileErrorCollector {
 public:
  void AddError(const std::string& filename, int line, int column, const std::string& message) override {
    if (!first_.empty()) return;
    // The parser counts lines and columns from zero, so both are shown plus one; a negative line
    // means the error has no place in the text.
    first_ = line >= 0 ? fmt::format("{}:{}:{}: {}", filename, line + 1, column + 1, message)
                       : fmt::format("{}: {}", filename, message);
  }
  const std::string& first() const { return first_; }

 private:
  std::string first_;
};

class ImportedSource : public ProtoSource {
 public:
  explicit ImportedSource(std::unique_ptr<FolderTree> tree)
      : tree_(std::move(tree)), importer_(tree_.get(), &errors_) {}
  const pb::DescriptorPool* pool() const override { return importer_.pool(); }

  base::Status Import(const std::string& rel) {
    if (importer_.Import(rel) != nullptr) return base::Ok();
    // A loader failure, such as a refused link, a missing file or the budget, is reported as
    // itself rather than as a parse error.
    if (std::optional<base::Error> fatal = tree_->fatal()) return base::Fail(*fatal);
    std::string detail = errors_.first().empty() ? rel : errors_.first();
    return base::Fail(fmt::format(kParseFailed, detail));
  }

 private:
  std::unique_ptr<FolderTree> tree_;
  FirstError errors_;
  pb::compiler::Importer importer_;
};

}  // namespace

base::Result<std::unique_ptr<ProtoSource>> LoadProtoSource(const EndCheck& ended, const std::string& workspace,
                                                           const std::vector<std::string>& files) {
  // Only an absolute workspace is accepted; protos_path, built from it, is what ProtoRelative
  // compares absolute file paths against.
  if (files.size() > kMaxNamedProtos || !workspace.starts_with('/')) return base::Fail(kBadList);
  TRY_ASSIGN(platform::Fd folder, OpenRegularDirectory(workspace));
  // protos is opened beneath the workspace handle under the same no-link rule, and files are read
  // through that handle, not through protos_path.
  TRY_ASSIGN(platform::Fd protos, OpenRegularDirectoryAt(folder.get(), "protos"));
  std::string protos_path = workspace + "/protos";

  std::vector<std::string> names;
  // Every name is checked before any parsing, so one bad name fails the load without any file
  // being read.
  for (const std::string& file : files) {
    TRY_ASSIGN(std::string rel, ProtoRelative(protos_path, file, ProtoPrefix::kStrip));
    names.push_back(std::move(rel));
  }
  auto source = std::make_unique<ImportedSource>(std::make_unique<FolderTree>(ended, protos_path, std::move(protos)));
  for (const std::string& name : names) TRY(source->Import(name));
  // A run that ended during the last import is refused even when every import succeeded.
  if (std::string end = ended ? ended() : std::string(); !end.empty()) return base::Fail(end);
  return std::unique_ptr<ProtoSource>(std::move(source));
}

}  // namespace corvane::protocols::grpc
