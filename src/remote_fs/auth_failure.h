#pragma once
// Whether the error text of an ssh or sftp run reads as a refused sign-in (a key refused, a
// password wanted where batch mode can't ask for one).

#include <string_view>

namespace caldrow {

bool looks_like_auth_failure(std::string_view text);

}  // namespace caldrow
