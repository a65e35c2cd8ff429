#pragma once
// Text as lines: a line ends at "\n", a "\r" just before it is dropped, a last line without
// "\n" counts and a final "\n" starts no empty line.
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::pipeline {

std::vector<std::string_view> split_lines(std::string_view text);
std::string join_lines(const std::vector<std::string_view>& lines);

} // namespace tavix::studio::pipeline
