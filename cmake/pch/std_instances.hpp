#pragma once
// In C++20 and later libstdc++ 12 declares no explicit instantiation of std::string (its shared
// library lacks the newer members), so every unit compiled the string members it used again,
// with the sanitizers' checks: a copy in each of 70-odd units. They are compiled once, in
// std_instances.cpp, which every target reading the precompiled headers links.
#include <string>
#include <string_view>
#include <vector>

extern template class std::basic_string<char>;
extern template void std::string::_M_construct<const char*>(const char*, const char*, std::forward_iterator_tag);
extern template void std::string::_M_construct<char*>(char*, char*, std::forward_iterator_tag);
extern template std::string::basic_string(const char*, const std::allocator<char>&);
extern template std::string::basic_string(const std::string_view&, const std::allocator<char>&);
extern template class std::vector<std::string>;
