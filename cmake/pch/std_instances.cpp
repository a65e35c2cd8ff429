// The one instance of the standard library's classes that std_instances.hpp declares.
#include "cmake/pch/std_instances.hpp"

template class std::basic_string<char>;
template void std::string::_M_construct<const char*>(const char*, const char*, std::forward_iterator_tag);
template void std::string::_M_construct<char*>(char*, char*, std::forward_iterator_tag);
template std::string::basic_string(const char*, const std::allocator<char>&);
template std::string::basic_string(const std::string_view&, const std::allocator<char>&);
template class std::vector<std::string>;
