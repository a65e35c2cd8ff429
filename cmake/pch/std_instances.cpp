// The one instance of the standard library's templates that std_instances.hpp declares.
#include "cmake/pch/std_instances.hpp"

// Compiles the string, container, path and digit-writing code that the header declares extern, for
// the linker to share among units. Instantiating a class leaves out its member templates, so the
// string and path constructors are named one by one.
template class std::basic_string<char>;
template void std::string::_M_construct<const char*>(const char*, const char*, std::forward_iterator_tag);
template void std::string::_M_construct<char*>(char*, char*, std::forward_iterator_tag);
template std::string::basic_string(const char*, const std::allocator<char>&);
template std::string::basic_string(const std::string_view&, const std::allocator<char>&);
template class std::vector<std::string>;
template class std::map<std::string, std::string>;
template class std::_Rb_tree<std::string, std::pair<const std::string, std::string>,
                             std::_Select1st<std::pair<const std::string, std::string>>, std::less<std::string>,
                             std::allocator<std::pair<const std::string, std::string>>>;
template class std::set<std::string>;
template class std::_Rb_tree<std::string, std::string, std::_Identity<std::string>, std::less<std::string>,
                             std::allocator<std::string>>;
// Fills exactly the length passed in, two digits at a time from the end: 1234 with length 4 stores
// 34, then 12. The caller must count the digits first, and no terminator is written.
template void std::__detail::__to_chars_10_impl<unsigned>(char*, unsigned, unsigned);
template void std::__detail::__to_chars_10_impl<unsigned long>(char*, unsigned, unsigned long);
template std::filesystem::path::path(const std::string&, std::filesystem::path::format);
template std::filesystem::path::path(const std::string_view&, std::filesystem::path::format);
template std::filesystem::path::path(const char* const&, std::filesystem::path::format);
template std::string std::operator+(const char*, const std::string&);
template std::string std::operator+(char, const std::string&);

// The header undefines its own macro of this name, so here the same lengths expand to definitions;
// N = 3 gives the constructor for "ab".
#define TAVIX_PATH_FROM_LITERAL(N)                                                                                     \
    template std::filesystem::path::path(const char(&)[N], std::filesystem::path::format);
TAVIX_LITERAL_LENGTHS(TAVIX_PATH_FROM_LITERAL)
