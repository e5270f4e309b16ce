// What the shell needs from the window it runs in: the window operations the
// bound front-end object and the quit flow use. The GTK window implements it;
// every operation may be called from any thread (the window hands the work to
// its own thread) and none blocks the window's thread.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace corvane::desktop {

// A file dialog's answer: the chosen path, or empty when the user cancelled.
using Choice = base::Result<std::string>;

enum class CreateFolders { kNo, kYes };

class Host {
 public:
  virtual ~Host() = default;

  // Brings the window to the front, mapping it first when hidden.
  virtual void Show() = 0;
  // Whether the window is mapped on the screen now.
  virtual bool Visible() = 0;
  // Runs `script` in the page's top frame; its outcome is not awaited.
  virtual void RunScript(std::string script) = 0;
  // Asks the window to close through its usual close path.
  virtual void Quit() = 0;
  // Closes the window the way the window manager's close button does.
  virtual base::Status RequestClose() = 0;

  virtual base::Status SetClipboard(std::string text) = 0;

  // The dialogs wait for the user's answer (or for `context` to end, which
  // counts as cancelled) on the calling thread. The window is shown before
  // any of them appears.
  virtual Choice SaveDialog(const base::Context& context, std::string_view title, std::string_view suggested) = 0;
  virtual Choice OpenFileDialog(const base::Context& context, std::string_view title, std::string_view filter_name,
                                std::string_view patterns) = 0;
  virtual Choice FolderDialog(const base::Context& context, std::string_view title, CreateFolders create) = 0;
  // A warning message box titled "Corvane"; returns once it is shown.
  virtual void Warn(std::string message) = 0;

  // Automation mode: writes a PNG of the screen the window is on to `path`.
  virtual base::Status Screenshot(const base::Context& context, const std::string& path) = 0;
};

}  // namespace corvane::desktop
