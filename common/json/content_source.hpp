#pragma once
// Reading records from buffered content: members in document order, a key possibly given
// twice; errors carry no position.
#include "common/json/content.hpp"
#include "common/json/unexpected.hpp"
#include "common/json/value_source.hpp"

#include <algorithm>

namespace tavix::json {

class ContentSource {
public:
    explicit ContentSource(const Content& content) : c_(content) {}
    // What an internally tagged record reads after its tag, seen in place: the members of
    // `content` other than `skip_key` (a map) or its elements after the first
    // `skip_elements` (a sequence). Deep trees are then read without a copy per level.
    ContentSource(const Content& content, std::string_view skip_key, std::size_t skip_elements)
        : c_(content), skip_key_(skip_key), skip_elements_(skip_elements), view_(true) {}

    // Names the record in the error for a sequence with elements left over ("invalid length 4,
    // expected struct variant U::V with 3 elements") instead of only counting what it takes.
    void name_record_in_length_errors(std::string_view expecting) { length_expecting_ = expecting; }

    // The held value when the source shows all of it (not a view), for reading in place.
    const Content* in_place() const { return view_ ? nullptr : &c_; }

    Unexpected unexpected() const { return Unexpected::of(c_); }

    // Out of line (content_source.cpp), compiled once.
    [[nodiscard]] Step string(std::string& out, std::string_view expected);
    [[nodiscard]] Step boolean(bool& out, std::string_view expected);

    template <typename F> [[nodiscard]] Step number(F&& check, std::string_view expected) {
        auto* n = std::get_if<Number>(&c_.v);
        if (!n) return std::unexpected(invalid_type(unexpected(), expected));
        return check(*n);
    }

    template <typename F> [[nodiscard]] Step option(F&& some, bool& is_none) {
        is_none = c_.is_null();
        if (is_none) return {};
        return some(*this);
    }

    class Seq {
    public:
        explicit Seq(const Content::Seq& seq, std::size_t first = 0) : seq_(seq), first_(first), i_(first) {}
        template <typename F> [[nodiscard]] std::expected<bool, Error> next(F&& read) {
            if (i_ == seq_.size()) return false;
            ContentSource element(seq_[i_++]);
            if (auto r = read(element); !r) return std::unexpected(std::move(r.error()));
            return true;
        }
        std::size_t consumed() const { return i_ - first_; }
        std::size_t size() const { return seq_.size() - first_; }

    private:
        const Content::Seq& seq_;
        std::size_t first_;
        std::size_t i_;
    };

    class Map {
    public:
        explicit Map(const Content::Map& map, std::string_view skip_key = {}, bool skips = false)
            : map_(map), skip_key_(skip_key), skips_(skips) {}
        [[nodiscard]] std::expected<bool, Error> next_key(std::string_view& key) {
            while (skips_ && i_ < map_.size() && map_[i_].first == skip_key_) ++i_;
            if (i_ == map_.size()) return false;
            key = map_[i_].first;
            return true;
        }
        template <typename F> [[nodiscard]] Step next_value(F&& read) {
            ContentSource value(map_[i_++].second);
            return read(value);
        }
        [[nodiscard]] Step skip_value() {
            ++i_;
            return {};
        }

    private:
        const Content::Map& map_;
        std::string_view skip_key_;
        bool skips_;
        std::size_t i_ = 0;
    };

    template <typename F> [[nodiscard]] Step seq(F&& visit, std::string_view expected) {
        auto* s = c_.seq();
        if (!s) return std::unexpected(invalid_type(unexpected(), expected));
        return visit_seq(*s, visit);
    }

    template <typename F> [[nodiscard]] Step map(F&& visit, std::string_view expected) {
        auto* m = c_.map();
        if (!m) return std::unexpected(invalid_type(unexpected(), expected));
        Map access = map_access(*m);
        return visit(access);
    }

    template <typename FM, typename FS>
    [[nodiscard]] Step record(FM&& by_key, FS&& by_position, std::string_view expected) {
        if (auto* m = c_.map()) {
            Map access = map_access(*m);
            return by_key(access);
        }
        if (auto* s = c_.seq()) return visit_seq(*s, by_position);
        return std::unexpected(invalid_type(unexpected(), expected));
    }

    template <typename F> [[nodiscard]] Step word(F&& on_word) {
        if (view_) {
            Content whole = materialized();
            return ContentSource(whole).word(on_word);
        }
        if (auto* s = std::get_if<std::string>(&c_.v)) return on_word(*s);
        if (auto* m = c_.map()) {
            if (m->size() != 1) return std::unexpected(invalid_value(Unexpected::map(), "map with a single key"));
            if (auto r = on_word((*m)[0].first); !r) return r;
            const Content& value = (*m)[0].second;
            // A unit may also arrive as an empty object once taken apart.
            bool unit = value.is_null() || (value.map() && value.map()->empty());
            if (!unit) return std::unexpected(invalid_type(Unexpected::of(value), "unit"));
            return {};
        }
        return std::unexpected(invalid_type(unexpected(), "string or map"));
    }

    // Buffered content also names a variant by its 0-based index.
    template <typename F, typename G>
    [[nodiscard]] Step identifier(F&& on_word, G&& on_index, std::string_view expected) {
        if (auto* s = std::get_if<std::string>(&c_.v)) return on_word(*s);
        if (auto* n = std::get_if<Number>(&c_.v); n && n->kind == Number::Kind::U64) return on_index(n->u);
        return std::unexpected(invalid_type(unexpected(), expected));
    }

    [[nodiscard]] Step content(Content& out) {
        out = view_ ? materialized() : c_;
        return {};
    }

    [[nodiscard]] Step json(Json& out) {
        out = view_ ? materialized().to_json() : c_.to_json();
        return {};
    }

    template <typename FM, typename FS, typename FO> [[nodiscard]] Step any(FM&& on_map, FS&& on_seq, FO&& on_other) {
        if (auto* m = c_.map()) {
            Map access = map_access(*m);
            return on_map(access);
        }
        if (auto* s = c_.seq()) return visit_seq(*s, on_seq);
        return on_other(unexpected());
    }

private:
    Map map_access(const Content::Map& m) const { return Map(m, skip_key_, view_); }

    // A view's value as a copy of its own.
    Content materialized() const {
        Content out;
        if (auto* m = c_.map()) {
            Content::Map members;
            for (const auto& member : *m)
                if (member.first != skip_key_) members.push_back(member);
            out.v = std::move(members);
        } else if (auto* s = c_.seq()) {
            out.v =
                Content::Seq(s->begin() + static_cast<std::ptrdiff_t>(std::min(skip_elements_, s->size())), s->end());
        } else {
            out = c_;
        }
        return out;
    }

    template <typename F> [[nodiscard]] Step visit_seq(const Content::Seq& seq, F&& visit) {
        Seq access(seq, view_ ? std::min(skip_elements_, seq.size()) : 0);
        if (auto r = visit(access); !r) return r;
        if (access.consumed() != access.size()) {
            const std::string expected = length_expecting_.empty()
                                             ? elements_in_sequence(access.consumed())
                                             : with_elements(length_expecting_, access.consumed());
            return std::unexpected(invalid_length(access.size(), expected));
        }
        return {};
    }

    const Content& c_;
    std::string_view skip_key_;
    std::size_t skip_elements_ = 0;
    bool view_ = false;
    std::string_view length_expecting_;
};

} // namespace tavix::json
