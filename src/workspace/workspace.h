// Workspace folders: Load reads a folder of YAML files into a validated
// workspace document, remembering the digest of every file it read; Save
// writes a document back as one all-or-nothing transaction that refuses to
// overwrite changes other programs made since.
//
// How the application core uses it (all paths canonical, from
// localpath::Resolve; containment between folders with localpath::Contains;
// where a checked folder is opened as a handle, the handle forms below are
// used so that nothing is looked up by name after the check):
//
//   open_workspace / discard_changes with a folder:
//     TRY_ASSIGN(workspace::Loaded loaded, workspace::Load(folder, journal));
//     install loaded.document and loaded.files; Directory = loaded.files.directory.
//     A failed Load changes nothing.
//   new or imported workspace, discard without a folder:
//     Files = workspace::Files{} (no directory, no baseline).
//   save_workspace (and before Git operations that need the document on disk):
//     under mu copy Files and the document; outside mu:
//       workspace::Files files = copy;
//       TRY(files.Save(context, target_folder, document));
//     then under mu install `files` (Save updated its directory and baseline)
//     and Directory = files.directory. On failure `files` is unchanged and
//     the error's message is the user-facing one, to be passed through.
//   Git service content check: workspace::ValidateContent(relative_path, bytes).
//
// Files is a plain value: copy it freely; a Save runs on one copy at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/os.h"
#include "workspace/messages.h"

namespace corvane::workspace {

// Relative name with "/" separators ("requests/<id>.yaml") -> lower-case
// hexadecimal SHA-256 of the file's bytes.
using Digests = std::map<std::string, std::string>;

// Where this user's Corvane records the saves it starts: a folder inside the
// private data folder, which no collaborator can write. Only a save recorded
// there is ever settled by a later Load; transaction folders that anyone else
// put into a workspace are left alone. An empty folder: nothing is recorded,
// nothing is settled.
struct Journal {
  std::string folder;
};

// The binding of an open document to its folder.
struct Files {
  // The absolute folder with symbolic links resolved; empty when the
  // document was never loaded or saved.
  std::string directory;
  // The digests of every workspace file as last loaded or saved; absent for
  // a new or imported workspace.
  std::optional<Digests> baseline;
  // The operations by which Save changes the disk; null means the real
  // operating system. Tests put a failing one here.
  std::shared_ptr<platform::Os> file_system;

  // Writes `document` into `folder` (created when missing) so that afterwards
  // the folder holds exactly the document's files. Only files whose bytes
  // change are written. Refuses a folder changed since the last Load or Save
  // of this binding, a folder holding another workspace, and a document that
  // fails validation. On any failure the folder is put back as it was and
  // this binding is unchanged; on success `directory` and `baseline`
  // describe the saved folder. `context` can cancel the save until it starts
  // replacing files; from there it runs to the end.
  //
  // `journal` is where the save is recorded while it runs, so that a later
  // Load can settle it if the process dies meanwhile.
  base::Status Save(const base::Context& context, std::string_view folder, const base::Json& document,
                    const Journal& journal = {});
  // The same into the folder already opened as `folder`, whose path() is its
  // canonical path; the folder is never looked up by name.
  base::Status Save(const base::Context& context, const platform::Dir& folder, const base::Json& document,
                    const Journal& journal = {});

 private:
  base::Status SaveValidated(const base::Context& context, const platform::Dir& folder, const base::Json& document,
                             const Journal& journal);
};

struct Loaded {
  Files files;
  base::Json document;
  // What the load left alone in the folder and why (transaction folders it
  // would not trust or could not settle), worded for users; empty normally.
  std::string notice;
};

// Reads the workspace folder at `directory` (symbolic links in the path are
// resolved; links inside the folder are refused) into a validated document
// and its binding. Before reading, a save of ours that was interrupted (a
// killed process, a power loss) and that `journal` recorded is rolled back
// when its transaction folder shows that every file it lists still holds
// either its old or its new content; every other transaction folder is left
// as it is and named in `notice`.
base::Result<Loaded> Load(std::string_view directory, const Journal& journal = {});
// The same through the folder already opened as `folder` (its path() being
// its canonical path).
base::Result<Loaded> Load(const platform::Dir& folder, const Journal& journal = {});

// Checks the content of one workspace file that a person wrote by hand, by
// its relative name: size, and for ".yaml" files that it reads as YAML. File
// names and identifiers are not compared.
base::Status ValidateContent(std::string_view relative_path, std::string_view bytes);

}  // namespace corvane::workspace
