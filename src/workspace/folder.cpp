/*
 * Reads a workspace folder in two passes so that every limit is checked before any content is
 * loaded. The first pass lists the `.yaml` files of each item folder and adds the workspace file
 * and `.gitignore`. It then examines each candidate, refusing links, non-files, oversized files
 * and a total over 32 MiB. The second pass reads the kept files in name order with a shrinking
 * byte budget. Scan reuses that read and replaces each content with its SHA-256 digest.
 */
#include "workspace/folder.h"

#include <vector>

#include "base/crypto.h"
#include "localpath/localpath.h"
#include "workspace/messages.h"

namespace corvane::workspace {
namespace {

using platform::FileInfo;

bool IsMissing(const base::Error& error) { return error.code == platform::kNotFoundCode; }

}  // namespace

std::string Digest(std::string_view bytes) { return base::Sha256Hex(bytes); }

base::Status CheckName(std::string_view name) {
  // ".." is refused anywhere in the name, so even "a..b.yaml" fails. A leading '/' marks an
  // absolute name.
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return base::Fail(std::string(localpath::kBadPathMessage));
  }
  return base::Ok();
}

base::Error FolderError(base::Error error) {
  // Only the message is replaced. The link code stays, so callers can still tell this case apart.
  if (error.code == platform::kLinkCode) return base::Error{std::string(kLinkedFileMessage), error.code};
  return error;
}

base::Result<std::string> ReadBoundedFile(const platform::Dir& root, std::string_view name, std::size_t limit) {
  TRY(CheckName(name));
  auto bytes = platform::ReadBounded(root, name, limit);
  if (bytes) return bytes;
  // A file whose shape changed or that grew past `limit` while being read gets the bounded-read
  // message but keeps its own code.
  if (bytes.error().code == platform::kShapeCode || bytes.error().code == platform::kGrewCode) {
    return base::Fail(std::string(kBoundedReadMessage), bytes.error().code);
  }
  return base::Fail(FolderError(bytes.error()));
}

base::Result<FileMap> ReadWorkspace(const platform::Dir& root) {
  std::vector<std::string> candidates;
  for (auto kind : kItemKinds) {
    auto names = platform::List(root, kind, kMaxEntries);
    if (!names) {
      // A missing item folder only means that kind has no files, so it is skipped.
      if (IsMissing(names.error())) continue;
      return base::Fail(FolderError(names.error()));
    }
    // A folder with more than kMaxEntries names fails the whole read rather than being cut short.
    if (names->size() > kMaxEntries) return base::Fail(std::string(kTooManyEntriesMessage));
    for (const auto& name : *names) {
      if (name.ends_with(".yaml")) candidates.push_back(std::string(kind) + "/" + name);
    }
  }
  candidates.emplace_back(kWorkspaceFile);
  candidates.emplace_back(kGitignoreFile);

  FileMap files;
  std::size_t total = 0;
  for (const auto& name : candidates) {
    TRY(CheckName(name));
    auto info = platform::Examine(root, name);
    if (!info) {
      // A missing candidate, such as an absent `.gitignore`, is left out of the map.
      if (IsMissing(info.error())) continue;
      return base::Fail(FolderError(info.error()));
    }
    if (info->kind == FileInfo::Kind::kLink) return base::Fail(std::string(kLinkedFileMessage));
    // A folder or other non-file found where a file is expected gets the too-large message as
    // well.
    if (info->kind != FileInfo::Kind::kFile || info->size > kMaxFileBytes) {
      return base::Fail(std::string(kFileTooLargeMessage));
    }
    total += static_cast<std::size_t>(info->size);
    if (total > kMaxTotalBytes) return base::Fail(std::string(kTotalTooLargeMessage));
    // The empty value is a placeholder filled in by the second pass. The map keeps names in byte
    // order, and that is the order they are read in.
    files.emplace(name, std::string());
  }

  std::size_t read_so_far = 0;
  for (auto& [name, bytes] : files) {
    // The limit is the smaller of 2 MiB and what is left of 32 MiB. For example, after 31 MiB have
    // been read, the next file gets only 1 MiB. This stops a file that grew after it was examined
    // from pushing the total past 32 MiB.
    TRY_ASSIGN(bytes, ReadBoundedFile(root, name, std::min(kMaxFileBytes, kMaxTotalBytes - read_so_far)));
    read_so_far += bytes.size();
  }
  return files;
}

base::Result<FileMap> Scan(const platform::Dir& root) {
  TRY_ASSIGN(FileMap files, ReadWorkspace(root));
  // Each content is replaced by its digest in place, so the names and their order match
  // ReadWorkspace.
  for (auto& [name, bytes] : files) bytes = Digest(bytes);
  return files;
}

}  // namespace corvane::workspace
