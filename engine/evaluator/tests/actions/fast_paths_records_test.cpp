// Records built, updated by chains of `with`s and read by fields, sets of them and tuple items,
// against the operators.
#include "fast_paths_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

// The records of the updates' cases and the bodies over them, each a function of its own so that
// the cases' table stays short; `m` is the cases' map, `k` the bound element.
namespace updates {

// Flattens the pairs into the argument list that Rec takes, each name followed by its value:
// {{"k", e1}, {"v", e2}} becomes Rec("k", e1, "v", e2). The order of the pairs is kept, so two
// calls can write equal records with their names in different orders.
ir::TavixEx rec(B& b, std::vector<std::pair<const char*, ir::TavixEx>> fields) {
    std::vector<ir::TavixEx> args;
    // The reference is not const, so that the move below takes the value out of the vector;
    // through a const reference it would copy without a warning.
    for (auto& [name, value] : fields) {
        args.push_back(b.str(name));
        args.push_back(std::move(value));
    }
    return b.app("Rec", std::move(args));
}

// The record comes first, so a chain reads from the inside out: with(b, with(b, r, "s", v), "t",
// w) sets s on r and then t on the result.
ir::TavixEx with(B& b, ir::TavixEx r, const char* name, ir::TavixEx v) {
    return b.app("with", {std::move(r), b.str(name), std::move(v)});
}

// {k: k, v: m[k]} = {k: 3, v: 13}
ir::TavixEx same_record(B& b) {
    // Holds for k = 3 alone, where m[3] is 13. For the other k the left record already differs in
    // its field k, so a record left over from an earlier element would change the answer.
    return b.app("eq", {rec(b, {{"k", b.name("k")}, {"v", b.app("get", {b.name("m"), b.name("k")})}}),
                        rec(b, {{"k", b.integer(3)}, {"v", b.integer(13)}})});
}

// {k: k}.k = k
ir::TavixEx field_of_new_record(B& b) {
    // The record is made only to be read once. If a record built for another k came back here, its
    // field would not equal the current k.
    return b.app("eq", {b.app("field", {rec(b, {{"k", b.name("k")}}), b.str("k")}), b.name("k")});
}

// forall k in 0..99: {k: k}.k = k
ir::TavixEx new_records_of_a_hundred(B& b) {
    // A hundred different records from one place in the tree, since no value of k comes up twice
    // within one pass.
    return b.app("forall", {b.app("to", {b.integer(0), b.integer(99)}), b.lambda({"k"}, field_of_new_record)});
}

// k % 11
ir::TavixEx key_of_k(B& b) {
    // Over 0..19 this gives 0..10 and then 0..8, so a pass meets eleven different values and nine
    // of them a second time.
    return b.app("imod", {b.name("k"), b.integer(11)});
}

// {k: k % 11} with s = "x" with t = 3
ir::TavixEx updated_record(B& b) {
    // The "x" here is a text, not the variable x. Both updates write literals, so the results
    // differ only through the k of the record below them.
    return with(b, with(b, rec(b, {{"k", key_of_k(b)}}), "s", b.str("x")), "t", b.integer(3));
}

// its k and s as written
ir::TavixEx fields_kept(B& b) {
    // The chain is written out twice, once under each read. The first read wants a field from the
    // bottom record, the second one set by the inner update, which the outer update of t must
    // leave as it is.
    return b.app("and", {b.app("eq", {b.app("field", {updated_record(b), b.str("k")}), key_of_k(b)}),
                         b.app("eq", {b.app("field", {updated_record(b), b.str("s")}), b.str("x")})});
}

// forall k in 0..19: fields_kept
ir::TavixEx updated_records_of_twenty(B& b) {
    // Twenty elements but only eleven different records: k = 11 builds the record of k = 0 again,
    // k = 12 that of k = 1, and so on.
    return b.app("forall", {b.app("to", {b.integer(0), b.integer(19)}), b.lambda({"k"}, fields_kept)});
}

// k % 2
ir::TavixEx parity_of_k(B& b) {
    // Gives 1 for odd k, which is the value that the update of t writes below, and 0 for even k.
    return b.app("imod", {b.name("k"), b.integer(2)});
}

// Unchanged for odd k; a field added to the record where it has none.
ir::TavixEx values_set_again_and_added(B& b) {
    // For k = 1 the record is {s: "x", t: 1} and both updates write what it holds; for k = 2 it
    // has t = 0 and the second update changes it. Either way the result must be {s: "x", t: 1}.
    ir::TavixEx set_again =
        with(b, with(b, rec(b, {{"s", b.str("x")}, {"t", parity_of_k(b)}}), "s", b.str("x")), "t", b.integer(1));
    // The record has no t at all, which must not be taken for a t that already holds the value.
    ir::TavixEx added = with(b, rec(b, {{"s", b.str("x")}}), "t", b.integer(1));
    // The second comparison writes t before s on its right side, so it holds only if equality does
    // not depend on the order in which fields were written or added.
    return b.app("and", {b.app("eq", {std::move(set_again), rec(b, {{"s", b.str("x")}, {"t", b.integer(1)}})}),
                         b.app("eq", {std::move(added), rec(b, {{"t", b.integer(1)}, {"s", b.str("x")}})})});
}

// forall k in 0..4: values_set_again_and_added
ir::TavixEx values_of_five(B& b) {
    // Covers both kinds of element in turn: t changes at 0, 2 and 4 and stays at 1 and 3.
    return b.app("forall", {b.app("to", {b.integer(0), b.integer(4)}), b.lambda({"k"}, values_set_again_and_added)});
}

// ({k: k} with v = m[k]).v = m[k]
ir::TavixEx update_of_m_at_k(B& b) {
    // The new value is read from the map, so it differs between elements and is no literal. The
    // walk over 0..4 stays within the keys of m, so no read fails.
    ir::TavixEx r = with(b, rec(b, {{"k", b.name("k")}}), "v", b.app("get", {b.name("m"), b.name("k")}));
    return b.app("eq", {b.app("field", {std::move(r), b.str("v")}), b.app("get", {b.name("m"), b.name("k")})});
}

} // namespace updates

// The text repeats the name of the test below, so rename both together. The list names the paths
// that this test's cases are for.
const Covers kRecordUpdatesGiveWhatEachWithGives{
    "RecordUpdatesGiveWhatEachWithGives",
    {Path::record_updates, Path::record_memo, Path::with_answers, Path::unchanged_withs, Path::field_slots}};
// Each case holds a function that builds its tree and the text of its expected outcome. With x and
// y at 0 and m[3] at 13, the texts can be worked out by hand.
TEST(FastPathsEquivalence, RecordUpdatesGiveWhatEachWithGives) {
    using updates::rec;
    using updates::with;
    const std::vector<Case> cases = {
        {"a chain of two",
         [](B& b, Spec&) {
             // a goes from x to 5, b stays 2 and c is new with the value of y. The expected text
             // puts c ahead of a and b, so the order in which fields are printed counts too.
             return with(b, with(b, rec(b, {{"a", b.name("x")}, {"b", b.integer(2)}}), "a", b.integer(5)), "c",
                         b.name("y"));
         },
         {},
         "value { c: 0, a: 5, b: 2 }"},
        {"one level over an element read",
         [](B& b, Spec&) {
             // The updated record is the result of nth on a list, not a Rec written directly under
             // the update.
             return with(b, b.app("nth", {b.app("List", {rec(b, {{"a", b.integer(1)}})}), b.integer(0)}), "a",
                         b.name("x"));
         },
         {},
         ""},
        {"a value that fails in the chain",
         [](B& b, Spec& s) {
             // The unset z sits in the inner update. The outer one, whose value is fine, must
             // still give the failure of z, at the site marked "z".
             return with(b, with(b, rec(b, {{"a", b.integer(1)}}), "a", s.mark("z", b.name("z"))), "b", b.integer(2));
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"records built again for each element",
         [](B& b, Spec&) {
             // True only through k = 3, the fourth element. An answer carried over from k = 0
             // would make the whole walk false.
             return b.app("exists", {b.app("to", {b.integer(0), b.integer(4)}), b.lambda({"k"}, updates::same_record)});
         },
         {},
         "value true"},
        {"more records than a site keeps, built twice over",
         [](B& b, Spec&) {
             // The body does not read j; the outer walk only runs the hundred records a second
             // time, so k = 0 comes again after 99 others.
             return b.app("forall", {b.app("to", {b.integer(0), b.integer(1)}),
                                     b.lambda({"j"}, updates::new_records_of_a_hundred)});
         },
         {},
         "value true"},
        {"literal updates of more records than a site keeps, twice over",
         [](B& b, Spec&) {
             // Two passes of twenty elements, so the second pass asks again for updates that the
             // first one made.
             return b.app("forall", {b.app("to", {b.integer(0), b.integer(1)}),
                                     b.lambda({"j"}, updates::updated_records_of_twenty)});
         },
         {},
         "value true"},
        {"literal updates to the values records hold, a name missing, twice over",
         [](B& b, Spec&) {
             // The second pass repeats the five elements, with changed, unchanged and added fields
             // alternating in the same order.
             return b.app("forall",
                          {b.app("to", {b.integer(0), b.integer(1)}), b.lambda({"j"}, updates::values_of_five)});
         },
         {},
         "value true"},
        {"updates built again for each element",
         [](B& b, Spec&) {
             return b.app("forall",
                          {b.app("to", {b.integer(0), b.integer(4)}), b.lambda({"k"}, updates::update_of_m_at_k)});
         },
         {},
         "value true"},
    };
    expect_same_on_both_paths(cases, kRecordUpdatesGiveWhatEachWithGives);
}

// The records' cases: their pieces, and the longer cases written out.
namespace records {

// A record of x and m[1] under the names a and b, built where it is written.
ir::TavixEx rec(B& b, Spec& s) {
    // With x at 0 and m[1] at 11 the record is {a: 0, b: 11}, the numbers that the cases below
    // count on.
    return s.mark("rec",
                  b.app("Rec", {b.str("a"), b.name("x"), b.str("b"), b.app("get", {b.name("m"), b.integer(1)})}));
}
ir::TavixEx field(B& b, ir::TavixEx r, const char* name) {
    return b.app("field", {std::move(r), b.str(name)});
}
// The keys of m are 0 to 4. The cases rely on that: 2 and 3 are in the set, 6 and 9 are not.
ir::TavixEx keys(B& b) {
    return b.app("keys", {b.name("m")});
}
ir::TavixEx one(B& b, ir::TavixEx e) {
    return b.app("Set", {std::move(e)});
}

// y := rec with b = 1, and rec.b == 11
ir::TavixEx changed_field_assigned(B& b, Spec& s) {
    // The record is built twice. The update gives y a record with b = 1, while the second one must
    // still read 11; an update that wrote into a shared record in place would show up here as 1.
    return b.app("actionAll", {b.app("assign", {b.name("y"), b.app("with", {rec(b, s), b.str("b"), b.integer(1)})}),
                               b.app("eq", {field(b, rec(b, s), "b"), b.integer(11)})});
}

// exclude(z, {m[6]}), z unset
ir::TavixEx set_failing_before_element(B& b, Spec& s) {
    // Both operands would fail, since 6 is no key of m. The expected message is that of z, which
    // holds the left operand to being evaluated first.
    return b.app("exclude", {s.mark("z", b.name("z")), one(b, s.mark("g", b.app("get", {b.name("m"), b.integer(6)})))});
}

} // namespace records

const Covers kRecordsSetsAndTupleItemsGiveWhatTheOperatorsGive{
    "RecordsSetsAndTupleItemsGiveWhatTheOperatorsGive",
    {Path::record_memo, Path::shared_records, Path::kept_tuples, Path::cached_hashes}};
TEST(FastPathsEquivalence, RecordsSetsAndTupleItemsGiveWhatTheOperatorsGive) {
    using namespace records;
    const std::vector<Case> cases = {
        {"a record built", [](B& b, Spec& s) { return rec(b, s); }, {}, "value { a: 0, b: 11 }"},
        {"a record of many fields",
         [](B& b, Spec&) {
             // The size is read after the name is pushed, so the added numbers are 1, 3, 5 up to
             // 15 and the eight fields all hold different values.
             std::vector<ir::TavixEx> args;
             for (const char* n : {"state", "vote", "rm", "type", "seen", "next", "prev", "count"}) {
                 args.push_back(b.str(n));
                 args.push_back(b.app("iadd", {b.name("x"), b.integer(static_cast<std::int64_t>(args.size()))}));
             }
             return b.app("Rec", std::move(args));
         },
         {},
         ""},
        {"a record whose second value fails",
         [](B& b, Spec& s) {
             // nth counts from 0 and l has no place 5. The first value is good, so the failure
             // comes after part of the record is evaluated.
             return b.app(
                 "Rec", {b.str("a"), b.name("x"), b.str("b"), s.mark("n", b.app("nth", {b.name("l"), b.integer(5)}))});
         },
         {},
         "TVX510: Out of bounds, nth(5) #trace [{n}]"},
        {"a record naming a field twice",
         [](B& b, Spec&) {
             // The later value wins: the read gives 2, not the 0 of x.
             return field(b, b.app("Rec", {b.str("a"), b.name("x"), b.str("a"), b.integer(2)}), "a");
         },
         {},
         "value 2"},
        {"a record of constants",
         [](B& b, Spec&) {
             return b.app("Rec", {b.str("a"), b.integer(1)});
         },
         {},
         "value { a: 1 }"},
        {"a field compared with a literal",
         [](B& b, Spec& s) {
             return b.app("eq", {field(b, rec(b, s), "b"), b.integer(11)});
         },
         {},
         "value true"},
        {"two fields compared",
         [](B& b, Spec& s) {
             // Compares 0 with 3, read from two records of different names built at different
             // places.
             return b.app("ilt", {field(b, rec(b, s), "a"), field(b, b.app("Rec", {b.str("c"), b.integer(3)}), "c")});
         },
         {},
         "value true"},
        {"a field of a bound record",
         [](B& b, Spec& s) {
             // The first function captures s by reference so that the record's mark still goes to
             // this case's Spec.
             return b.let(
                 "r", OpQualifier::Val, [&](B& b) { return rec(b, s); },
                 [](B& b) {
                     return b.app("iadd", {field(b, b.name("r"), "b"), field(b, b.name("r"), "a")});
                 });
         },
         {},
         "value 11"},
        {"a field of a record in a list",
         [](B& b, Spec& s) {
             return b.app("eq", {field(b, b.app("nth", {b.app("List", {rec(b, s)}), b.integer(0)}), "a"), b.name("x")});
         },
         {},
         "value true"},
        {"a field of a record whose read fails",
         [](B& b, Spec& s) {
             // There is no record to read from, so the failure must be that of get, at its own
             // site "g". The message lists the keys in the map's order, not sorted.
             return b.app("eq", {field(b, s.mark("g", b.app("get", {b.name("m"), b.integer(7)})), "a"), b.integer(0)});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"a field changed",
         [](B& b, Spec& s) {
             return b.app("with", {rec(b, s), b.str("a"), b.integer(5)});
         },
         {},
         "value { a: 5, b: 11 }"},
        {"a field added",
         [](B& b, Spec& s) {
             // The new value is the text "z", so this case does not touch the unset variable z.
             return b.app("with", {rec(b, s), b.str("c"), b.str("z")});
         },
         {},
         ""},
        {"a field changed twice",
         [](B& b, Spec& s) {
             // The outer update sees the result of the inner one: a is 5 already when b goes from
             // 11 to the 0 of y.
             return b.app("with", {b.app("with", {rec(b, s), b.str("a"), b.integer(5)}), b.str("b"), b.name("y")});
         },
         {},
         "value { a: 5, b: 0 }"},
        {"a field changed to a value that fails",
         [](B& b, Spec& s) {
             return b.app("with", {rec(b, s), b.str("a"), s.mark("g", b.app("get", {b.name("m"), b.integer(8)}))});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 8. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"a changed field assigned and read back", changed_field_assigned, {}, "value true"},
        // Records of equal fields of two forms (a range and the set of its integers), each hashed
        // as an element first: equal, though a set holds them as two elements.
        {"records of a range and of its set, hashed first",
         [](B& b, Spec&) {
             return b.let(
                 "r", OpQualifier::Val,
                 [](B& b) {
                     return b.app("Rec", {b.str("a"), b.app("to", {b.integer(0), b.integer(1)})});
                 },
                 [](B& b) {
                     return b.let(
                         "t", OpQualifier::Val,
                         [](B& b) {
                             return b.app("Rec", {b.str("a"), b.app("Set", {b.integer(0), b.integer(1)})});
                         },
                         [](B& b) {
                             // The size is asked first, which makes both records elements before
                             // they are compared. It must be 2 and the comparison must still be
                             // true; with the two terms swapped, the comparison would no longer
                             // follow the hashing.
                             return b.app("and",
                                          {b.app("eq", {b.app("size", {b.app("Set", {b.name("r"), b.name("t")})}),
                                                        b.integer(2)}),
                                           b.app("eq", {b.name("r"), b.name("t")})});
                         });
                 });
         },
         {},
         "value true"},
        {"a tuple's item compared",
         [](B& b, Spec&) {
             // item counts from 1, so item 2 of a pair is its last, unlike nth, which counts from
             // 0.
             return b.app("eq", {b.app("item", {b.app("Tup", {b.name("x"), b.str("a")}), b.integer(2)}), b.str("a")});
         },
         {},
         "value true"},
        {"a list's item against a variable",
         [](B& b, Spec&) {
             return b.app("igt", {b.app("item", {b.name("l"), b.integer(1)}), b.name("x")});
         },
         {},
         "value true"},
        {"an item out of range",
         [](B& b, Spec& s) {
             // Place 0 would be the first one for nth but lies just below the range for item.
             return b.app("eq", {s.mark("i", b.app("item", {b.name("l"), b.integer(0)})), b.integer(3)});
         },
         {},
         ""},
        // A set of one element added or taken.
        {"an element added",
         [](B& b, Spec& s) {
             return b.app("union", {keys(b), one(b, rec(b, s))});
         },
         {},
         ""},
        {"an element added to an empty set",
         [](B& b, Spec&) {
             return b.app("union", {b.app("Set", {}), one(b, b.name("x"))});
         },
         {},
         "value Set(0)"},
        {"an element added again",
         [](B& b, Spec&) {
             // 3 is a key already, so the union must equal the plain key set. Comparing with eq
             // keeps the order of elements out of the case.
             return b.app("eq", {b.app("union", {keys(b), one(b, b.integer(3))}), keys(b)});
         },
         {},
         "value true"},
        {"an element added to a range",
         [](B& b, Spec&) {
             // 7 does not touch 1..3, so the result can't be a longer range: three integers and
             // one more make 4.
             return b.app("size", {b.app("union", {b.app("to", {b.integer(1), b.integer(3)}), one(b, b.integer(7))})});
         },
         {},
         "value 4"},
        {"an element taken",
         [](B& b, Spec&) {
             return b.app("exclude", {keys(b), one(b, b.integer(2))});
         },
         {},
         ""},
        {"an absent element taken",
         [](B& b, Spec&) {
             return b.app("eq", {b.app("exclude", {keys(b), one(b, b.integer(9))}), keys(b)});
         },
         {},
         "value true"},
        {"an element that fails",
         [](B& b, Spec& s) {
             return b.app("union", {keys(b), one(b, s.mark("g", b.app("get", {b.name("m"), b.integer(6)})))});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 6. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"a set that fails before its element",
         set_failing_before_element,
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"a set of one element that is a site",
         [](B& b, Spec& s) {
             // The mark is on the set itself, not on its element. The same text "one" names the
             // place for mutated_at below, so the two must stay alike.
             return b.app("union", {keys(b), s.mark("one", one(b, b.name("y")))});
         },
         mutated_at("one", kMutationDropWrite), ""},
    };
    expect_same_on_both_paths(cases, kRecordsSetsAndTupleItemsGiveWhatTheOperatorsGive);
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
