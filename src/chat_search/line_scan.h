#pragma once
// The lines of a transcript that may hold a query: a file read piece by piece, each piece searched
// as a whole for the query's plain fragment, and only the lines around its occurrences handed on.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace caldrow {

class FragmentFinder;

// The line (without its line feed, valid only during the call) and the byte offset it starts at;
// false stops the scan.
using LineVisitor = std::function<bool(std::string_view line, std::size_t offset)>;
// Asked before every piece; false stops the scan.
using PieceCheck = std::function<bool()>;

// Visits every line of `fd` holding `fragment` (every line when there is none), in file order. The
// buffer grows to the longest line; a read error ends the file as if it had ended there.
void scan_lines(int fd, const FragmentFinder* fragment, std::string& buffer, const PieceCheck& go_on,
                const LineVisitor& visit);

}  // namespace caldrow
