/*
 * Computes and applies structural differences between two JSON trees. Differ walks both trees
 * together, keeping the current path as a stack. It skips any pair that is the same node and
 * records set, unset or splice operations, each carrying a copy of that path. Patch passes the
 * operations in order to ApplyOne, which rebuilds only the nodes along each path and leaves their
 * siblings shared. The first operation that does not fit ends the run with the misfit message.
 */
#include "model/patch.h"

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::model {

namespace {

constexpr std::string_view kMisfit = "편집 기록이 문서와 맞지 않습니다";

class Differ {
 public:
  Json Take() { return Json::Array(std::move(ops_)); }

  void Walk(const Json& before, const Json& after) {
    // Identity comes first: an edit shares every node it did not touch, so whole unchanged
    // subtrees are skipped without being read.
    if (before.SameNode(after)) return;
    if (before.IsObject() && after.IsObject()) return Objects(before, after);
    if (before.IsArray() && after.IsArray()) return Arrays(before, after);
    // Scalars read or built apart are equal without sharing a node.
    if (!before.IsObject() && !before.IsArray() && before == after) return;
    // A change of kind, such as an object that became a list or text, or a scalar with a different
    // value, replaces the old value outright.
    Emit("set", after);
  }

 private:
  void Objects(const Json& before, const Json& after) {
    for (const auto& [key, value] : after.Members()) {
      path_.push_back(Json(key));
      if (const Json* old = before.Find(key)) {
        Walk(*old, value);
      } else {
        Emit("set", value);
      }
      path_.pop_back();
    }
    // Keys that exist only in before are removed after the changed and added keys are handled,
    // each with its own unset.
    for (const auto& [key, value] : before.Members()) {
      if (after.Has(key)) continue;
      path_.push_back(Json(key));
      Emit("unset", true);
      path_.pop_back();
    }
  }

  // Lists change in one place per edit (an item added, removed, replaced or
  // moved): the unchanged head and tail are skipped, the middle replaced.
  void Arrays(const Json& before, const Json& after) {
    auto a = before.Items();
    auto b = after.Items();
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head].SameNode(b[head])) head++;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail].SameNode(b[b.size() - 1 - tail])) {
      tail++;
    }
    std::size_t removed = a.size() - head - tail;
    std::size_t added = b.size() - head - tail;
    if (removed == 0 && added == 0) return;
    // A single item replaced by another object or list of the same kind is walked into. So one
    // changed field of one request becomes one set at a path like [requests, 57, url], not a copy
    // of the whole request.
    if (removed == 1 && added == 1 && a[head].kind() == b[head].kind() && (a[head].IsObject() || a[head].IsArray())) {
      path_.push_back(Json(head));
      Walk(a[head], b[head]);
      path_.pop_back();
      return;
    }
    // Otherwise the changed middle becomes one splice. For [A,B,C] to [A,C] that is splice [1,1]
    // with no items.
    std::vector<Json> items(b.begin() + static_cast<std::ptrdiff_t>(head),
                            b.begin() + static_cast<std::ptrdiff_t>(head + added));
    ops_.push_back(Json::Object({{"at", Json::Array(path_)},
                                 {"splice", Json::Array({Json(head), Json(removed)})},
                                 {"items", Json::Array(std::move(items))}}));
  }

  void Emit(std::string_view kind, Json value) {
    ops_.push_back(Json::Object({{"at", Json::Array(path_)}, {std::string(kind), std::move(value)}}));
  }

  std::vector<Json> path_;
  std::vector<Json> ops_;
};

// Accepts only a whole number n with 0 <= n < size, so -1 and 0.5 fail. Splice passes size + 1 so
// that a start equal to the list length, which appends, is allowed.
bool IsIndex(const Json& step, std::size_t size, std::size_t& index) {
  if (!step.IsNumber()) return false;
  double n = step.AsNumber();
  if (n < 0 || n >= static_cast<double>(size) || n != static_cast<double>(static_cast<std::size_t>(n))) return false;
  index = static_cast<std::size_t>(n);
  return true;
}

// The value at `path[depth..]` beneath `node` replaced by what `change` makes
// of the value there (`found` tells whether it existed).
template <typename Change>
base::Result<Json> Rebuild(const Json& node, std::span<const Json> path, std::size_t depth, Change&& change) {
  // When no path remains, the node itself goes to change, so a set at path [] replaces the whole
  // document.
  if (depth == path.size()) return change(node, true);
  const Json& step = path[depth];
  if (step.IsString() && node.IsObject()) {
    const Json* child = node.Find(step.AsString());
    if (!child) {
      // A missing key may be created only at the last step. A deeper path through it does not fit.
      if (depth + 1 != path.size()) return base::Fail(std::string(kMisfit));
      TRY_ASSIGN(Json value, change(Json(), false));
      return node.With(step.AsString(), std::move(value));
    }
    if (depth + 1 == path.size()) {
      TRY_ASSIGN(Json value, change(*child, true));
      return node.With(step.AsString(), std::move(value));
    }
    TRY_ASSIGN(Json value, Rebuild(*child, path, depth + 1, change));
    return node.With(step.AsString(), std::move(value));
  }
  std::size_t index = 0;
  // A list step must name an existing item, so set cannot grow a list; growing a list needs a
  // splice.
  if (node.IsArray() && IsIndex(step, node.size(), index)) {
    TRY_ASSIGN(Json value, Rebuild(node.Items()[index], path, depth + 1, change));
    return node.WithItem(index, std::move(value));
  }
  return base::Fail(std::string(kMisfit));
}

base::Result<Json> Splice(const Json& list, const Json& range, const Json& items) {
  if (!list.IsArray() || !range.IsArray() || range.size() != 2 || !items.IsArray()) {
    return base::Fail(std::string(kMisfit));
  }
  auto current = list.Items();
  std::size_t start = 0;
  std::size_t count = 0;
  // start may run from 0 to the list length, and count from 0 to the number of items left after
  // start. For [1,2], [2,0] appends, while [1,2] and [3,0] fail.
  if (!IsIndex(range.Items()[0], current.size() + 1, start) ||
      !IsIndex(range.Items()[1], current.size() - start + 1, count)) {
    return base::Fail(std::string(kMisfit));
  }
  std::vector<Json> out;
  out.reserve(current.size() - count + items.size());
  out.insert(out.end(), current.begin(), current.begin() + static_cast<std::ptrdiff_t>(start));
  out.insert(out.end(), items.Items().begin(), items.Items().end());
  out.insert(out.end(), current.begin() + static_cast<std::ptrdiff_t>(start + count), current.end());
  return Json::Array(std::move(out));
}

base::Result<Json> ApplyOne(const Json& document, const Json& op) {
  const Json& at = op.Get("at");
  if (!op.IsObject() || !at.IsArray()) return base::Fail(std::string(kMisfit));
  auto path = at.Items();
  // set, splice and unset are tried in that order, so an operation holding more than one of them
  // acts as the first one found.
  if (const Json* value = op.Find("set")) {
    return Rebuild(document, path, 0, [&](const Json&, bool) -> base::Result<Json> { return *value; });
  }
  if (const Json* range = op.Find("splice")) {
    return Rebuild(document, path, 0,
                   [&](const Json& list, bool) { return Splice(list, *range, op.Get("items")); });
  }
  if (op.Get("unset").AsBool() && !path.empty() && path.back().IsString()) {
    // A top-level key is removed straight from the document. A deeper key is removed from its
    // parent, which Rebuild must find.
    if (path.size() == 1) {
      if (!document.Has(path.back().AsString())) return base::Fail(std::string(kMisfit));
      return document.Without(path.back().AsString());
    }
    const std::string& key = path.back().AsString();
    return Rebuild(document, path.first(path.size() - 1), 0, [&](const Json& parent, bool found) -> base::Result<Json> {
      if (!found || !parent.Has(key)) return base::Fail(std::string(kMisfit));
      return parent.Without(key);
    });
  }
  return base::Fail(std::string(kMisfit));
}

}  // namespace

Json Diff(const Json& before, const Json& after) {
  Differ differ;
  differ.Walk(before, after);
  return differ.Take();
}

base::Result<Json> Patch(const Json& document, const Json& operations) {
  if (!operations.IsArray()) return base::Fail(std::string(kMisfit));
  // Each operation sees the result of the ones before it. A failure returns at once, and because
  // values are immutable the caller's document is unchanged.
  Json working = document;
  for (const Json& op : operations.Items()) {
    TRY_ASSIGN(working, ApplyOne(working, op));
  }
  return working;
}

}  // namespace corvane::model
