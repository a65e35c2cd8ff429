#pragma once
// Reading records from a parsed JSON value. Objects are visited in ascending byte order of
// their keys (a value holds each key once); errors carry no position.
#include "common/json/content.hpp"
#include "common/json/json.hpp"
#include "common/json/unexpected.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tavix::json {

using Step = std::expected<void, Error>;

class ValueSource {
public:
    explicit ValueSource(const Json& value) : v_(value) {}

    Unexpected unexpected() const { return Unexpected::of(v_); }

    // Out of line (value_source.cpp), compiled once.
    [[nodiscard]] Step string(std::string& out, std::string_view expected);
    [[nodiscard]] Step boolean(bool& out, std::string_view expected);

    // `check` takes the number met and sets the member or gives the error.
    template <typename F> [[nodiscard]] Step number(F&& check, std::string_view expected) {
        switch (v_.type()) {
        case Json::value_t::number_unsigned:
            return check(Number::of_u64(v_.get<std::uint64_t>()));
        case Json::value_t::number_integer:
            return check(Number::of_i64(v_.get<std::int64_t>()));
        case Json::value_t::number_float:
            return check(Number::of_f64(v_.get<double>()));
        default:
            return std::unexpected(invalid_type(unexpected(), expected));
        }
    }

    // Null reads as none (`some` is not called); anything else is read by `some`.
    template <typename F> [[nodiscard]] Step option(F&& some, bool& is_none) {
        is_none = v_.is_null();
        if (is_none) return {};
        return some(*this);
    }

    class Seq {
    public:
        explicit Seq(const Json& array) : it_(array.begin()), end_(array.end()) {}
        // Reads the next element with `read`, or says there is none.
        template <typename F> [[nodiscard]] std::expected<bool, Error> next(F&& read) {
            if (it_ == end_) return false;
            ValueSource element(*it_);
            ++it_;
            if (auto r = read(element); !r) return std::unexpected(std::move(r.error()));
            return true;
        }
        bool at_end() const { return it_ == end_; }

    private:
        Json::const_iterator it_, end_;
    };

    class Map {
    public:
        explicit Map(const Json& object) : it_(object.begin()), end_(object.end()) {}
        [[nodiscard]] std::expected<bool, Error> next_key(std::string_view& key) {
            if (it_ == end_) return false;
            key = it_.key();
            return true;
        }
        template <typename F> [[nodiscard]] Step next_value(F&& read) {
            ValueSource value(it_.value());
            ++it_;
            return read(value);
        }
        [[nodiscard]] Step skip_value() {
            ++it_;
            return {};
        }

    private:
        Json::const_iterator it_, end_;
    };

    // A list: every element is visited by `visit`.
    template <typename F> [[nodiscard]] Step seq(F&& visit, std::string_view expected) {
        if (!v_.is_array()) return std::unexpected(invalid_type(unexpected(), expected));
        return visit_array(visit);
    }

    template <typename F> [[nodiscard]] Step map(F&& visit, std::string_view expected) {
        if (!v_.is_object()) return std::unexpected(invalid_type(unexpected(), expected));
        Map m(v_);
        return visit(m);
    }

    // A record: object form through `by_key`, array form through `by_position`.
    template <typename FM, typename FS>
    [[nodiscard]] Step record(FM&& by_key, FS&& by_position, std::string_view expected) {
        if (v_.is_object()) {
            Map m(v_);
            return by_key(m);
        }
        if (v_.is_array()) return visit_array(by_position);
        return std::unexpected(invalid_type(unexpected(), expected));
    }

    // A word: a string, or an object with one key whose value is null. `on_word` settles
    // the word (or refuses it).
    template <typename F> [[nodiscard]] Step word(F&& on_word) {
        if (v_.is_string()) return on_word(v_.get_ref<const std::string&>());
        if (v_.is_object()) {
            if (v_.size() != 1) return std::unexpected(invalid_value(Unexpected::map(), "map with a single key"));
            auto it = v_.begin();
            if (auto r = on_word(it.key()); !r) return r;
            if (!it.value().is_null()) return std::unexpected(invalid_type(Unexpected::of(it.value()), "unit"));
            return {};
        }
        return std::unexpected(invalid_type(unexpected(), "string or map"));
    }

    // A variant identifier: a string only.
    template <typename F, typename G> [[nodiscard]] Step identifier(F&& on_word, G&&, std::string_view expected) {
        if (!v_.is_string()) return std::unexpected(invalid_type(unexpected(), expected));
        return on_word(v_.get_ref<const std::string&>());
    }

    // The value taken apart for a shape chosen later.
    [[nodiscard]] Step content(Content& out) {
        out = Content::from_json(v_);
        return {};
    }

    [[nodiscard]] Step json(Json& out) {
        out = v_;
        return {};
    }

    template <typename FM, typename FS, typename FO> [[nodiscard]] Step any(FM&& on_map, FS&& on_seq, FO&& on_other) {
        if (v_.is_object()) {
            Map m(v_);
            return on_map(m);
        }
        if (v_.is_array()) return visit_array(on_seq);
        return on_other(unexpected());
    }

private:
    template <typename F> [[nodiscard]] Step visit_array(F&& visit) {
        Seq s(v_);
        if (auto r = visit(s); !r) return r;
        if (!s.at_end()) return std::unexpected(invalid_length(v_.size(), "fewer elements in array"));
        return {};
    }

    const Json& v_;
};

} // namespace tavix::json
