#pragma once
// What can still be read of a JSON text that a reader refused: a file cut short by a full disk or
// a crash, a byte that isn't UTF-8, something written after the value. The top level is walked
// member by member (or element by element), and an array at the first level element by element,
// so that one damaged record costs only itself and what follows a cut.

#include <string_view>

#include "support/json.h"

namespace caldrow {

// The top-level object (or array) rebuilt from its parts that read on their own:
// - an object keeps every member whose value reads; of a key given twice the later wins;
// - an array one level down (a member's value, or an element of a top-level array) keeps each
//   element that reads, in order; one that doesn't is left out and the walk goes on, since its
//   neighbours' bounds are still known;
// - a top-level array keeps its other elements up to the first that doesn't read (their
//   positions carry their meaning);
// - where the text is cut or its structure breaks, the walk ends: everything read before stays.
// Text after the top-level value is ignored. Nesting deeper than the strict reader allows ends
// the walk as well. Null when not even the top level opens.
Json salvage_json(std::string_view text);

}  // namespace caldrow
