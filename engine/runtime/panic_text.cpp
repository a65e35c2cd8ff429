/*
 * Recovers the text of a stored exception by throwing it again and matching its type, and returns
 * a copy, since the text belongs to the exception.
 */
#include "engine/runtime/panic_text.hpp"

#include "engine/runtime/panic.hpp"

#include <stdexcept>
#include <utility>

namespace tavix::engine::runtime {

std::optional<std::string> panic_payload_text(std::exception_ptr payload) {
    if (!payload) return std::nullopt;
    try {
        std::rethrow_exception(std::move(payload));
    } catch (const Panic& p) {
        return std::string(p.text());
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (const char* text) {
        // Building a std::string from null is undefined, so null gives no text.
        if (text != nullptr) return std::string(text);
    } catch (const std::string& text) {
        return text;
    } catch (...) {
        // Not text: the caller's fixed message stands.
    }
    return std::nullopt;
}

} // namespace tavix::engine::runtime
