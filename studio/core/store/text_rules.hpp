#pragma once
// Small text rules of the project state: safe folder names, the owner/repository slug of a
// git remote, and the lines of a definition cut out of a specification.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::store {

// Every character that is not an ASCII letter, digit, "-" or "." becomes "_"; the result has
// as many characters as the input. A byte sequence that is not UTF-8 counts as one character
// per replacement the lossy decoder would make.
std::string slugify(std::string_view text);

// "owner/repository" from a remote address (URL, scp-like address or local path): trimmed,
// one final ".git" dropped, the part after the last "://", ":" read as "/", the last two
// non-empty pieces. None with fewer than two pieces.
std::optional<std::string> parse_remote_slug(std::string_view address);

// The lines of a definition with at most `indent` bytes of leading white space removed from
// each; deeper indentation stays. Lines end at "\n" (a "\r" before it is dropped).
std::vector<std::string> definition_lines(std::string_view text, std::size_t indent);

// Unicode white space removed at both ends.
std::string_view trim_space(std::string_view text);

} // namespace tavix::studio::store
