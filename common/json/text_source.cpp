#include "common/json/text_source.hpp"

#include <vector>

namespace tavix::json {

std::string path_text(const Path& path) {
    if (path.empty()) return ".";
    std::string out;
    for (const auto& step : path) {
        if (step.index) {
            out += '[' + std::to_string(*step.index) + ']';
        } else {
            if (!out.empty()) out += '.';
            out += step.key;
        }
    }
    return out;
}

// A string member is read as a variant's identifier is, its text kept.
Step TextSource::string(std::string& out, std::string_view expected) {
    return identifier(
        [&out](std::string_view s) -> Step {
            out.assign(s);
            return {};
        },
        nullptr, expected);
}

Step TextSource::boolean(bool& out, std::string_view expected) {
    return fixed([&]() -> Step {
        auto peek = TAVIX_TRY(r_.parse_whitespace());
        if (!peek) return std::unexpected(r_.peek_error(ErrorCode::EofWhileParsingValue));
        if (*peek == 't' || *peek == 'f') {
            r_.eat_char();
            TAVIX_TRY_VOID(r_.parse_ident(*peek == 't' ? "rue" : "alse"));
            out = *peek == 't';
            return {};
        }
        return std::unexpected(peek_invalid_type(expected));
    });
}

Error TextSource::peek_invalid_type(std::string_view expected) {
    auto peeked = r_.parse_whitespace();
    if (!peeked) return std::move(peeked.error());
    unsigned char c = peeked->value_or('\0');
    Error err;
    switch (c) {
    case 'n':
        r_.eat_char();
        if (auto r = r_.parse_ident("ull"); !r) return std::move(r.error());
        err = invalid_type(Unexpected::null(), expected);
        break;
    case 't':
    case 'f':
        r_.eat_char();
        if (auto r = r_.parse_ident(c == 't' ? "rue" : "alse"); !r) return std::move(r.error());
        err = invalid_type(Unexpected::boolean(c == 't'), expected);
        break;
    case '"': {
        r_.eat_char();
        auto s = r_.parse_str();
        if (!s) return std::move(s.error());
        err = invalid_type(Unexpected::str(*s), expected);
        break;
    }
    case '[':
        err = invalid_type(Unexpected::seq(), expected);
        break;
    case '{':
        err = invalid_type(Unexpected::map(), expected);
        break;
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            auto n = r_.parse_number();
            if (!n) return std::move(n.error());
            err = invalid_type(Unexpected::number(*n), expected);
            break;
        }
        return r_.peek_error(ErrorCode::ExpectedSomeValue);
    }
    return r_.fix_position(std::move(err));
}

Step TextSource::content(Content& out) {
    // Iterative, so deep input is bounded by the reader's nesting budget alone.
    struct Frame {
        Content* node;
        bool is_map;
        bool first = true;
        std::size_t index = 0;
        bool has_child = false;
    };
    std::vector<Frame> stack;
    Path local; // the place inside this value, while a path is tracked
    Content* target = &out;

    auto body = [&]() -> Step {
        for (;;) {
            // Read one value into *target; a container pushes a frame.
            auto peek = TAVIX_TRY(r_.parse_whitespace());
            if (!peek) return std::unexpected(r_.peek_error(ErrorCode::EofWhileParsingValue));
            unsigned char c = *peek;
            switch (c) {
            case 'n':
                r_.eat_char();
                TAVIX_TRY_VOID(r_.parse_ident("ull"));
                target->v = Content::Null{};
                break;
            case 't':
            case 'f':
                r_.eat_char();
                TAVIX_TRY_VOID(r_.parse_ident(c == 't' ? "rue" : "alse"));
                target->v = c == 't';
                break;
            case '"': {
                r_.eat_char();
                auto s = TAVIX_TRY(r_.parse_str());
                target->v = std::string(s);
                break;
            }
            case '[':
            case '{':
                r_.eat_char();
                TAVIX_TRY_VOID(r_.enter());
                if (c == '[')
                    target->v = Content::Seq{};
                else
                    target->v = Content::Map{};
                stack.push_back({target, c == '{'});
                break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    auto n = TAVIX_TRY(r_.parse_number());
                    target->v = n;
                    break;
                }
                return std::unexpected(r_.peek_error(ErrorCode::ExpectedSomeValue));
            }
            // Find the next slot to fill, closing finished containers.
            for (;;) {
                if (stack.empty()) return {};
                Frame& top = stack.back();
                // Between two members the place is the container, as when reading directly.
                if (top.has_child) {
                    if (failure_) local.pop_back();
                    top.has_child = false;
                }
                bool more = false;
                PathStep step;
                if (top.is_map) {
                    more = TAVIX_TRY(r_.has_next_key(top.first));
                    if (more) {
                        auto kp = TAVIX_TRY(r_.parse_whitespace());
                        if (!kp) return std::unexpected(r_.peek_error(ErrorCode::EofWhileParsingValue));
                        if (*kp != '"') return std::unexpected(r_.peek_error(ErrorCode::KeyMustBeAString));
                        r_.eat_char();
                        auto key = TAVIX_TRY(r_.parse_str());
                        auto& map = std::get<Content::Map>(top.node->v);
                        map.emplace_back(std::string(key), Content{});
                        if (failure_) step.key = map.back().first;
                        target = &map.back().second;
                    }
                } else {
                    more = TAVIX_TRY(r_.has_next_element(top.first));
                    if (more) {
                        auto& seq = std::get<Content::Seq>(top.node->v);
                        seq.emplace_back();
                        step.index = top.index++;
                        target = &seq.back();
                    }
                }
                if (!more) {
                    bool is_map = top.is_map;
                    stack.pop_back();
                    r_.leave();
                    TAVIX_TRY_VOID(is_map ? r_.end_map() : r_.end_seq());
                    continue;
                }
                if (failure_) local.push_back(std::move(step));
                top.has_child = true;
                if (top.is_map) TAVIX_TRY_VOID(r_.parse_object_colon());
                break;
            }
        }
    };
    Step r = body();
    if (!r && failure_ && !failure_set_) {
        *failure_ = steps_;
        failure_->insert(failure_->end(), local.begin(), local.end());
        failure_set_ = true;
    }
    return r;
}

} // namespace tavix::json
