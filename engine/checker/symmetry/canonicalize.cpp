#include "engine/checker/symmetry/canonicalize.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/panic.hpp"

#include <algorithm>
#include <numeric>

namespace tavix::engine::checker::symmetry {

namespace {

using K = CanonValue::Kind;

[[noreturn]] void none_left() {
    runtime::panic("no permutations left in GreedyContext, report a bug in the symmetry reducer");
}

void sort_by_total(std::vector<CanonValue>& items) {
    std::sort(items.begin(), items.end(), [](const CanonValue& a, const CanonValue& b) { return cmp(a, b) < 0; });
}

void sort_pairs(std::vector<CanonValue>& items) {
    const std::size_t n = items.size() / 2;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return cmp(items[2 * a], items[2 * b]) < 0; });
    std::vector<CanonValue> out;
    out.reserve(items.size());
    for (std::size_t i : order) {
        out.push_back(std::move(items[2 * i]));
        out.push_back(std::move(items[2 * i + 1]));
    }
    items = std::move(out);
}

} // namespace

GreedyContext::GreedyContext(const std::vector<Permutation>& perms, std::size_t class_count)
    : next_ids_(class_count, 0), assigned_(class_count) {
    candidates_.reserve(perms.size());
    for (const Permutation& p : perms) candidates_.push_back(&p);
}

void GreedyContext::try_assign(std::uint8_t c, Id i) {
    auto& seen = assigned_[c];
    if (seen.size() <= i) seen.resize(static_cast<std::size_t>(i) + 1, false);
    if (seen[i]) return;
    seen[i] = true;
    const auto n = static_cast<Id>(next_ids_[c]++);
    std::erase_if(candidates_, [&](const Permutation* p) { return (*p)[c][i] != n; });
}

bool GreedyContext::settled() const {
    if (candidates_.empty()) none_left();
    return candidates_.size() == 1;
}

std::vector<std::size_t> stable_singletons(std::size_t count,
                                           const std::function<const CanonValue&(std::size_t)>& key) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cmp_stable(key(a), key(b)) < 0; });
    std::vector<std::size_t> out;
    std::size_t start = 0;
    while (start < order.size()) {
        std::size_t end = start + 1;
        while (end < order.size() && cmp_stable(key(order[start]), key(order[end])) == 0) ++end;
        if (end - start == 1) out.push_back(order[start]);
        start = end;
    }
    return out;
}

bool constrain(const CanonValue& v, GreedyContext& ctx) {
    switch (v.kind) {
    case K::Sym:
        ctx.try_assign(v.sym_val.cls, v.sym_val.id);
        return ctx.settled();
    case K::Plain:
        return false;
    case K::Variant:
        return constrain(v.items[0], ctx);
    case K::Tuple:
    case K::List:
    case K::Record:
        for (const CanonValue& e : v.items)
            if (constrain(e, ctx)) return true;
        return false;
    case K::Set:
        for (std::size_t p :
             stable_singletons(v.items.size(), [&](std::size_t i) -> const CanonValue& { return v.items[i]; }))
            if (constrain(v.items[p], ctx)) return true;
        return false;
    case K::Map: {
        const std::size_t n = v.map_size();
        for (std::size_t i = 0; i < n; ++i)
            if (v.items[2 * i].kind == K::Plain && constrain(v.items[2 * i + 1], ctx)) return true;
        for (std::size_t p :
             stable_singletons(n, [&](std::size_t i) -> const CanonValue& { return v.items[2 * i + 1]; })) {
            if (constrain(v.items[2 * p], ctx)) return true;
            if (constrain(v.items[2 * p + 1], ctx)) return true;
        }
        return false;
    }
    }
    return false;
}

std::optional<CanonValue> permute(const CanonValue& v, const Permutation& perm) {
    switch (v.kind) {
    case K::Sym: {
        const Id to = perm[v.sym_val.cls][v.sym_val.id];
        if (to == v.sym_val.id) return std::nullopt;
        return CanonValue::sym(SymVal{v.sym_val.cls, to});
    }
    case K::Plain:
        return std::nullopt;
    case K::Variant:
    case K::Tuple:
    case K::List:
    case K::Record:
    case K::Set:
    case K::Map: {
        std::optional<CanonValue> out;
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            std::optional<CanonValue> image = permute(v.items[i], perm);
            if (!image) continue;
            if (!out) out = v;
            out->items[i] = std::move(*image);
        }
        if (out && v.kind == K::Set) sort_by_total(out->items);
        if (out && v.kind == K::Map) sort_pairs(out->items);
        return out;
    }
    }
    return std::nullopt;
}

int cmp_images(const CanonValue& v, const Permutation& a, const Permutation& b) {
    switch (v.kind) {
    case K::Sym: {
        const Id x = a[v.sym_val.cls][v.sym_val.id];
        const Id y = b[v.sym_val.cls][v.sym_val.id];
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case K::Plain:
        return 0;
    case K::Variant:
    case K::Tuple:
    case K::List:
    case K::Record:
        for (const CanonValue& e : v.items)
            if (int c = cmp_images(e, a, b); c != 0) return c;
        return 0;
    case K::Set:
    case K::Map: {
        const std::optional<CanonValue> ia = permute(v, a);
        const std::optional<CanonValue> ib = permute(v, b);
        return cmp(ia ? *ia : v, ib ? *ib : v);
    }
    }
    return 0;
}

std::vector<CanonValue> canonicalize_state(const runtime::Value& record, const SymmetryReducer& reducer) {
    CanonValue whole = from_value(record, reducer);
    std::vector<CanonValue> f;
    if (whole.kind == K::Record) {
        f = std::move(whole.items);
    } else {
        std::vector<std::pair<ir::Name, runtime::Value>> fields;
        for (const auto& e : record.as_record()) fields.emplace_back(e.name, e.value);
        std::sort(fields.begin(), fields.end(),
                  [](const auto& a, const auto& b) { return a.first.view() < b.first.view(); });
        for (auto& [name, value] : fields) f.push_back(CanonValue::plain(std::move(value)));
    }

    const auto& perms = reducer.group.perms;
    GreedyContext ctx(perms, reducer.class_count);
    if (!ctx.settled())
        for (const CanonValue& v : f)
            if (constrain(v, ctx)) break;
    ctx.settled();

    const auto& candidates = ctx.candidates();
    const Permutation* best = candidates.front();
    for (std::size_t k = 1; k < candidates.size(); ++k) {
        for (const CanonValue& v : f) {
            const int c = cmp_images(v, *candidates[k], *best);
            if (c == 0) continue;
            if (c < 0) best = candidates[k];
            break;
        }
    }
    if (!f.empty() && best != &perms.front())
        for (CanonValue& v : f)
            if (std::optional<CanonValue> image = permute(v, *best)) v = std::move(*image);
    return f;
}

} // namespace tavix::engine::checker::symmetry
