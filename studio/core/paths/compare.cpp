/*
 * Splits paths into typed components and builds ordering, equality, prefix tests and parent lookup
 * on that one split, so all of them agree on what counts as the same path. It works on the text
 * alone and never touches the file system.
 */
#include "studio/core/paths/compare.hpp"

#include "common/text.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace tavix::studio::paths {
namespace {

// Kinds in their sort order.
enum class Kind { Root, Current, Parent, Name };

// The bytes are a view into the caller's path string, which must outlive the component.
struct Component {
    Kind kind;
    std::string_view bytes;
};

std::vector<Component> components(const std::string& native) {
    std::vector<Component> out;
    std::string_view rest = native;
    if (rest.starts_with('/')) out.push_back({Kind::Root, "/"});
    bool first = true;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Only a leading "." is kept: "./a" gives Current and a, while "/./a" gives Root and a,
        // because the root is already in the list.
        bool at_start = first && out.empty();
        first = false;
        if (piece.empty()) continue;
        if (piece == ".") {
            if (at_start) out.push_back({Kind::Current, piece});
            continue;
        }
        out.push_back({piece == ".." ? Kind::Parent : Kind::Name, piece});
    }
    return out;
}

int compare_components(const Component& a, const Component& b) {
    // Kind decides before bytes, so ".." sorts ahead of the name "-x" although '-' is the lower
    // byte.
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    int c = a.bytes.compare(b.bytes);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

int compare_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto ca = components(a.native());
    auto cb = components(b.native());
    for (std::size_t i = 0; i < ca.size() && i < cb.size(); ++i)
        if (int c = compare_components(ca[i], cb[i]); c != 0) return c;
    // With all shared components equal, the shorter path sorts first. Thus "a/b" precedes "a-b",
    // the reverse of plain text order.
    if (ca.size() == cb.size()) return 0;
    return ca.size() < cb.size() ? -1 : 1;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return compare_paths(a, b) == 0;
}

bool starts_with(const std::filesystem::path& p, const std::filesystem::path& prefix) {
    auto cp = components(p.native());
    auto cq = components(prefix.native());
    // Whole components must match, so "/a/bc" is not below "/a/b"; an empty prefix matches every
    // path.
    if (cq.size() > cp.size()) return false;
    for (std::size_t i = 0; i < cq.size(); ++i)
        if (compare_components(cp[i], cq[i]) != 0) return false;
    return true;
}

std::optional<std::string> last_name(const std::filesystem::path& p) {
    auto c = components(p.native());
    if (c.empty() || c.back().kind != Kind::Name) return std::nullopt;
    return std::string(c.back().bytes);
}

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p) {
    auto c = components(p.native());
    // A single relative name does have a parent here, the empty path; only an empty path or a bare
    // root yields none.
    if (c.empty() || c.back().kind == Kind::Root) return std::nullopt;
    c.pop_back();
    std::string out;
    for (const auto& piece : c) {
        if (piece.kind == Kind::Root) {
            out = "/";
            continue;
        }
        // The root already ends in a slash, so "/a/b/c" is rebuilt as "/a/b" without a doubled
        // separator.
        if (!out.empty() && out.back() != '/') out += '/';
        out += piece.bytes;
    }
    return std::filesystem::path(out);
}

std::string text(const std::filesystem::path& p) {
    return lossy_utf8(p.native());
}

} // namespace tavix::studio::paths
