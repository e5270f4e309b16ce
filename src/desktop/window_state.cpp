/*
 * Loads, saves and places the main window's frame. LoadWindowState accepts the size-capped JSON
 * file only when all four coordinates are finite, in-range numbers and width and height are
 * positive. SaveWindowState writes the same five keys back through an atomic replace. PlaceWindow
 * takes that optional state and the monitors' work areas, picks the area the frame overlaps most,
 * limits the size and moves the frame fully inside that area.
 */
#include "desktop/window_state.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/json_reader.h"
#include "platform/os.h"

namespace corvane::desktop {

namespace {

// The file holds five small fields; anything much larger is not ours.
constexpr std::size_t kMaxStateBytes = 4096;
// Beyond any real screen: larger numbers are damage, not a place.
constexpr double kMaxCoordinate = 1'000'000;

std::string StatePath(const std::string& root) { return root + "/" + kWindowStateFile; }

// Rejects non-numbers, NaN, infinities and magnitudes above kMaxCoordinate before rounding, so the
// cast to int stays in range; 12.6 becomes 13, and -0.5 rounds away from zero to -1.
std::optional<int> Coordinate(const base::Json& value) {
  if (!value.IsNumber()) return std::nullopt;
  double number = value.AsNumber();
  if (!std::isfinite(number) || std::fabs(number) > kMaxCoordinate) return std::nullopt;
  return static_cast<int>(std::lround(number));
}

// The intersection area; the product is long long. {0,0,100,100} and {50,50,100,100} give 50*50 =
// 2500, while touching or disjoint rectangles give 0.
long long Overlap(const Rect& a, const Rect& b) {
  long long w = std::min<long long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  long long h = std::min<long long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// `start` moved so that [start, start+length) lies within [low, low+span);
// a window longer than the span starts at `low`.
int Fit(int start, int length, int low, int span) {
  // Fit(1900, 800, 0, 1920) clamps 1900 into [0, 1120] and returns 1120.
  if (length >= span) return low;
  return std::clamp(start, low, low + span - length);
}

}  // namespace

std::optional<WindowState> LoadWindowState(const std::string& root) {
  auto text = platform::ReadFile(StatePath(root), kMaxStateBytes);
  if (!text) return std::nullopt;
  auto json = base::ReadJson(*text);
  if (!json || !json->IsObject()) return std::nullopt;
  auto x = Coordinate(json->Get("x"));
  auto y = Coordinate(json->Get("y"));
  auto width = Coordinate(json->Get("width"));
  auto height = Coordinate(json->Get("height"));
  // A zero or negative size rejects the whole file, but x and y may be negative for monitors left
  // of or above the origin.
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return WindowState{.frame = {*x, *y, *width, *height}, .maximized = json->Get("maximized").AsBool()};
}

base::Status SaveWindowState(const std::string& root, const WindowState& state) {
  base::Json json = base::Json::Object({
      {"x", static_cast<long long>(state.frame.x)},
      {"y", static_cast<long long>(state.frame.y)},
      {"width", static_cast<long long>(state.frame.width)},
      {"height", static_cast<long long>(state.frame.height)},
      {"maximized", state.maximized},
  });
  return platform::WriteFileAtomic(StatePath(root), base::WriteJson(json));
}

WindowState PlaceWindow(const std::optional<WindowState>& remembered, const std::vector<Rect>& work_areas) {
  // With no work areas the fallback area is the default size at the origin, so placement still
  // yields a frame.
  Rect area = work_areas.empty() ? Rect{0, 0, kDefaultWidth, kDefaultHeight} : work_areas.front();
  WindowState out;
  Rect wanted{0, 0, kDefaultWidth, kDefaultHeight};
  bool centre = true;
  if (remembered) {
    out.maximized = remembered->maximized;
    wanted = remembered->frame;
    centre = false;
    // best starts at 0, so only a positive overlap replaces the primary. A frame on no monitor
    // stays on the primary, and ties keep the earlier area.
    long long best = 0;
    for (const Rect& candidate : work_areas) {
      long long overlap = Overlap(wanted, candidate);
      if (overlap > best) {
        best = overlap;
        area = candidate;
      }
    }
  }
  // The size is capped by the area and then raised to the minimum, so the minimum wins. On an
  // 800-wide area the width is 1000, and Fit then puts x at area.x.
  int width = std::max(kMinWidth, std::min(wanted.width, area.width));
  int height = std::max(kMinHeight, std::min(wanted.height, area.height));
  // For an area of {0,0,1920,1080}, the default 1460x960 is centred at x = 230, y = 60.
  int x = centre ? area.x + (area.width - width) / 2 : wanted.x;
  int y = centre ? area.y + (area.height - height) / 2 : wanted.y;
  out.frame = {Fit(x, width, area.x, area.width), Fit(y, height, area.y, area.height), width, height};
  return out;
}

}  // namespace corvane::desktop
