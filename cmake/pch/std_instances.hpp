#pragma once
// Instances of the standard library's and nlohmann json's templates that nearly every unit
// used, declared `extern template` here at the end of the precompiled headers and compiled once,
// in std_instances.cpp and json_instances.cpp (the library tavix_std_instances, which every
// target reading the headers links). Each was otherwise compiled again, with the sanitizers'
// checks, in every unit that used it. g++ honours the declaration at -O0 even where the headers'
// own inline functions use the members.
#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// In C++20 and later libstdc++ 12 declares no explicit instantiation of std::string (its shared
// library lacks the newer members).
extern template class std::basic_string<char>;
extern template void std::string::_M_construct<const char*>(const char*, const char*, std::forward_iterator_tag);
extern template void std::string::_M_construct<char*>(char*, char*, std::forward_iterator_tag);
extern template std::string::basic_string(const char*, const std::allocator<char>&);
extern template std::string::basic_string(const std::string_view&, const std::allocator<char>&);
extern template class std::vector<std::string>;
extern template class std::map<std::string, std::string>;
extern template class std::_Rb_tree<std::string, std::pair<const std::string, std::string>,
                                    std::_Select1st<std::pair<const std::string, std::string>>, std::less<std::string>,
                                    std::allocator<std::pair<const std::string, std::string>>>;
extern template class std::set<std::string>;
extern template class std::_Rb_tree<std::string, std::string, std::_Identity<std::string>, std::less<std::string>,
                                    std::allocator<std::string>>;
extern template void std::__detail::__to_chars_10_impl<unsigned>(char*, unsigned, unsigned);
extern template void std::__detail::__to_chars_10_impl<unsigned long>(char*, unsigned, unsigned long);
// A path from a string, a view or a pointer, and a literal or a character before a string.
extern template std::filesystem::path::path(const std::string&, std::filesystem::path::format);
extern template std::filesystem::path::path(const std::string_view&, std::filesystem::path::format);
extern template std::filesystem::path::path(const char* const&, std::filesystem::path::format);
extern template std::string std::operator+(const char*, const std::string&);
extern template std::string std::operator+(char, const std::string&);

// A path made from a string literal (`dir / "name"`) is an instance of the path's converting
// constructor per literal length (`"ab"` is a `char[3]`); the lengths up to 64 are compiled once.
// clang-format off
#define TAVIX_LITERAL_LENGTHS(X) \
    X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) \
    X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) \
    X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) \
    X(49) X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(60) X(61) X(62) X(63) X(64)
// clang-format on
#define TAVIX_PATH_FROM_LITERAL(N)                                                                                     \
    extern template std::filesystem::path::path(const char(&)[N], std::filesystem::path::format);
TAVIX_LITERAL_LENGTHS(TAVIX_PATH_FROM_LITERAL)
#undef TAVIX_PATH_FROM_LITERAL

// nlohmann json's document type, its text writer, its pointer and containers. Its member
// templates (constructors and `get` per type) and the records' codec stay per unit.
extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::iter_impl<const nlohmann::json>;
extern template class nlohmann::json_pointer<std::string>;
extern template class std::vector<nlohmann::json>;
extern template class std::vector<std::uint8_t>;
extern template class std::map<std::string, nlohmann::json, std::less<>>;
extern template class std::_Rb_tree<std::string, std::pair<const std::string, nlohmann::json>,
                                    std::_Select1st<std::pair<const std::string, nlohmann::json>>, std::less<>,
                                    std::allocator<std::pair<const std::string, nlohmann::json>>>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template class nlohmann::detail::serializer<nlohmann::ordered_json>;
// json's text parser for the two forms the units parse (`json::parse` of a string and of a
// `const char*`), with its lexer and the two document builders it feeds: 17 KB functions at
// -O0 that each unit parsing json compiled again. The member templates that walk the tokens
// for a builder are instantiated by the parser's own members, here.
#define TAVIX_JSON_PARSER_INSTANCES(PREFIX, J)                                                                         \
    PREFIX class nlohmann::detail::json_sax_dom_parser<J>;                                                             \
    PREFIX class nlohmann::detail::json_sax_dom_callback_parser<J>;                                                    \
    PREFIX class nlohmann::detail::lexer<J, nlohmann::detail::iterator_input_adapter<const char*>>;                    \
    PREFIX class nlohmann::detail::lexer<J, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;    \
    PREFIX class nlohmann::detail::parser<J, nlohmann::detail::iterator_input_adapter<const char*>>;                   \
    PREFIX class nlohmann::detail::parser<J, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
TAVIX_JSON_PARSER_INSTANCES(extern template, nlohmann::json)
TAVIX_JSON_PARSER_INSTANCES(extern template, nlohmann::ordered_json)
// The mutable iterator cannot be instantiated whole (its assignment from the const iterator is
// ill-formed for it): the members every unit used.
extern template nlohmann::detail::iter_impl<nlohmann::json>::iter_impl(nlohmann::json*) noexcept;
extern template nlohmann::json& nlohmann::detail::iter_impl<nlohmann::json>::operator*() const;
extern template nlohmann::json* nlohmann::detail::iter_impl<nlohmann::json>::operator->() const;
extern template nlohmann::detail::iter_impl<nlohmann::json>& nlohmann::detail::iter_impl<nlohmann::json>::operator++();
extern template const std::string& nlohmann::detail::iter_impl<nlohmann::json>::key() const;
extern template void nlohmann::detail::iter_impl<nlohmann::json>::set_begin() noexcept;
extern template void nlohmann::detail::iter_impl<nlohmann::json>::set_end() noexcept;
extern template bool
nlohmann::detail::iter_impl<nlohmann::json>::operator==(const nlohmann::detail::iter_impl<nlohmann::json>&) const;
extern template nlohmann::detail::type_error
nlohmann::detail::type_error::create<const nlohmann::json*, 0>(int, const std::string&, const nlohmann::json*);
extern template nlohmann::detail::type_error
nlohmann::detail::type_error::create<nlohmann::json*, 0>(int, const std::string&, nlohmann::json*);
extern template nlohmann::detail::type_error
nlohmann::detail::type_error::create<std::nullptr_t, 0>(int, const std::string&, std::nullptr_t);
extern template nlohmann::detail::invalid_iterator
nlohmann::detail::invalid_iterator::create<const nlohmann::json*, 0>(int, const std::string&, const nlohmann::json*);
extern template nlohmann::detail::invalid_iterator
nlohmann::detail::invalid_iterator::create<nlohmann::json*, 0>(int, const std::string&, nlohmann::json*);
extern template nlohmann::detail::out_of_range
nlohmann::detail::out_of_range::create<const nlohmann::json*, 0>(int, const std::string&, const nlohmann::json*);
extern template nlohmann::detail::out_of_range
nlohmann::detail::out_of_range::create<nlohmann::json*, 0>(int, const std::string&, nlohmann::json*);
extern template nlohmann::detail::other_error
nlohmann::detail::other_error::create<std::nullptr_t, 0>(int, const std::string&, std::nullptr_t);
// json's number reads and the errors of a parse and of a lookup without a value at hand.
extern template void nlohmann::detail::get_arithmetic_value<nlohmann::json, unsigned long, 0>(const nlohmann::json&,
                                                                                              unsigned long&);
extern template void nlohmann::detail::get_arithmetic_value<nlohmann::json, long, 0>(const nlohmann::json&, long&);
extern template void nlohmann::detail::get_arithmetic_value<nlohmann::json, double, 0>(const nlohmann::json&, double&);
extern template nlohmann::detail::parse_error
nlohmann::detail::parse_error::create<std::nullptr_t, 0>(int, const nlohmann::detail::position_t&, const std::string&,
                                                         std::nullptr_t);
extern template nlohmann::detail::out_of_range
nlohmann::detail::out_of_range::create<std::nullptr_t, 0>(int, const std::string&, std::nullptr_t);
