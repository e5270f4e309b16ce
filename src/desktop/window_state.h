// The window's place on the screen between sessions: its size, position and
// whether it was maximized, kept in "window-state.json" in the private data
// folder, and the rule that fits a remembered place onto today's screens.
// Plain data and JSON; the GTK window reads the screens and applies it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace corvane::desktop {

inline constexpr char kWindowStateFile[] = "window-state.json";
inline constexpr int kDefaultWidth = 1460;
inline constexpr int kDefaultHeight = 960;
inline constexpr int kMinWidth = 1000;
inline constexpr int kMinHeight = 700;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct WindowState {
  Rect frame;  // the window's position and size in screen pixels
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

// The remembered state in `root`, or nullopt when there is none or it cannot
// be read or makes no sense (the window then opens at its default size).
std::optional<WindowState> LoadWindowState(const std::string& root);
// Replaces the state file atomically, readable by the owner only.
base::Status SaveWindowState(const std::string& root, const WindowState& state);

// Where the window opens. `work_areas` are the monitors' usable areas, the
// primary first. A remembered frame goes onto the monitor it overlaps most
// (the primary when it overlaps none), shrunk to fit it and moved fully onto
// it; without one the default size is centred on the primary. The size never
// goes below the window's minimum, even on a smaller screen.
WindowState PlaceWindow(const std::optional<WindowState>& remembered, const std::vector<Rect>& work_areas);

}  // namespace corvane::desktop
