// The change between two versions of a document as a short list of
// operations, and applying such a list. Documents share every node an edit
// did not touch, so the difference of a document and its edit is found
// without looking into unchanged subtrees, and is as small as the edit: one
// changed field of one request of thousands is one operation.
#pragma once

#include "base/error.h"
#include "base/json.h"

namespace corvane::model {

using base::Json;

// The operations that turn `before` into `after`: a JSON array of objects,
// each with `at` (the path: object keys as texts, list indices as numbers)
// and one of
//   `set`    the value to put at the path (created when absent),
//   `unset`  true: remove the key at the path,
//   `splice` [start, count] with `items`: replace `count` list items from
//            `start` by `items`.
// Patch(before, Diff(before, after)) equals `after`.
Json Diff(const Json& before, const Json& after);

// Applies the operations of Diff in order. Fails (and changes nothing) when
// an operation does not fit the document: a path through a missing key or
// past a list's end, a splice on something that is not a list.
base::Result<Json> Patch(const Json& document, const Json& operations);

}  // namespace corvane::model
