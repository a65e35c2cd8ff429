// The one instance of nlohmann json's templates that std_instances.hpp declares, apart from the
// standard library's so that a program that reads no json links none of it.
#include "cmake/pch/std_instances.hpp"

// Emits the json code that units reading the header only refer to, so the linker finds those
// functions here. The two lists must match: an instance declared there but not defined here can
// leave an undefined reference, and one defined here alone is still compiled in each unit that
// uses it. The parser's instances come from one macro shared with the header, given a different
// prefix.
template class nlohmann::basic_json<>;
template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::iter_impl<const nlohmann::json>;
template class nlohmann::json_pointer<std::string>;
template class std::vector<nlohmann::json>;
template class std::vector<std::uint8_t>;
template class std::map<std::string, nlohmann::json, std::less<>>;
// Instantiating the map compiles the map's own members, not those of the tree it holds, so the
// tree is named too. Its comparator has to be the map's: with std::less<std::string> it would be
// another type.
template class std::_Rb_tree<std::string, std::pair<const std::string, nlohmann::json>,
                             std::_Select1st<std::pair<const std::string, nlohmann::json>>, std::less<>,
                             std::allocator<std::pair<const std::string, nlohmann::json>>>;
template class nlohmann::basic_json<nlohmann::ordered_map>;
template class nlohmann::detail::serializer<nlohmann::ordered_json>;
TAVIX_JSON_PARSER_INSTANCES(template, nlohmann::json)
TAVIX_JSON_PARSER_INSTANCES(template, nlohmann::ordered_json)
template nlohmann::detail::iter_impl<nlohmann::json>::iter_impl(nlohmann::json*) noexcept;
// Naming a member covers that member alone; another one, such as the decrement, is still compiled
// where it is used.
template nlohmann::json& nlohmann::detail::iter_impl<nlohmann::json>::operator*() const;
template nlohmann::json* nlohmann::detail::iter_impl<nlohmann::json>::operator->() const;
template nlohmann::detail::iter_impl<nlohmann::json>& nlohmann::detail::iter_impl<nlohmann::json>::operator++();
template const std::string& nlohmann::detail::iter_impl<nlohmann::json>::key() const;
template void nlohmann::detail::iter_impl<nlohmann::json>::set_begin() noexcept;
template void nlohmann::detail::iter_impl<nlohmann::json>::set_end() noexcept;
template bool
nlohmann::detail::iter_impl<nlohmann::json>::operator==(const nlohmann::detail::iter_impl<nlohmann::json>&) const;
// The pointer type is part of the instance, so a const value, a mutable one and nullptr each need
// their own line. The 0 fills the template's defaulted constraint parameter.
template nlohmann::detail::type_error
nlohmann::detail::type_error::create<const nlohmann::json*, 0>(int, const std::string&, const nlohmann::json*);
template nlohmann::detail::type_error nlohmann::detail::type_error::create<nlohmann::json*, 0>(int, const std::string&,
                                                                                               nlohmann::json*);
template nlohmann::detail::type_error nlohmann::detail::type_error::create<std::nullptr_t, 0>(int, const std::string&,
                                                                                              std::nullptr_t);
template nlohmann::detail::invalid_iterator
nlohmann::detail::invalid_iterator::create<const nlohmann::json*, 0>(int, const std::string&, const nlohmann::json*);
template nlohmann::detail::invalid_iterator
nlohmann::detail::invalid_iterator::create<nlohmann::json*, 0>(int, const std::string&, nlohmann::json*);
template nlohmann::detail::out_of_range
nlohmann::detail::out_of_range::create<const nlohmann::json*, 0>(int, const std::string&, const nlohmann::json*);
template nlohmann::detail::out_of_range
nlohmann::detail::out_of_range::create<nlohmann::json*, 0>(int, const std::string&, nlohmann::json*);
template nlohmann::detail::other_error nlohmann::detail::other_error::create<std::nullptr_t, 0>(int, const std::string&,
                                                                                                std::nullptr_t);
// Converts whichever number form is stored with a plain cast, so 3.7 read as long gives 3; a value
// that is not a number throws type_error.
template void nlohmann::detail::get_arithmetic_value<nlohmann::json, unsigned long, 0>(const nlohmann::json&,
                                                                                       unsigned long&);
template void nlohmann::detail::get_arithmetic_value<nlohmann::json, long, 0>(const nlohmann::json&, long&);
template void nlohmann::detail::get_arithmetic_value<nlohmann::json, double, 0>(const nlohmann::json&, double&);
template nlohmann::detail::parse_error
nlohmann::detail::parse_error::create<std::nullptr_t, 0>(int, const nlohmann::detail::position_t&, const std::string&,
                                                         std::nullptr_t);
// Serves errors with no json value to point at, such as the number overflow when parsing 1e999.
template nlohmann::detail::out_of_range
nlohmann::detail::out_of_range::create<std::nullptr_t, 0>(int, const std::string&, std::nullptr_t);
