#pragma once
// The snippet store. Filled in by the snippets module.

namespace caldrow {

class SnippetStore {};

}  // namespace caldrow
