// String literals as json values and keys: the same documents, lookups and answers as the
// same texts held in `std::string`, for every kind of call that takes a key.
#include "common/json/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavix::json::literal_forms_test {
namespace {

TEST(LiteralForms, ValuesAreTheTextsAsStrings) {
    Json by_literal;
    by_literal["name"] = "text";
    by_literal["empty"] = "";
    by_literal["list"] = {"a", "bb", "ccc"};
    by_literal["nested"] = {{"k", "v"}, {"n", 1}};
    Json by_string;
    by_string[std::string("name")] = std::string("text");
    by_string[std::string("empty")] = std::string();
    by_string[std::string("list")] = Json::array({std::string("a"), std::string("bb"), std::string("ccc")});
    by_string[std::string("nested")] = Json::object({{std::string("k"), std::string("v")}, {std::string("n"), 1}});
    EXPECT_EQ(by_literal, by_string);
    EXPECT_EQ(to_compact(by_literal), R"({"empty":"","list":["a","bb","ccc"],"name":"text","nested":{"k":"v","n":1}})");
    EXPECT_TRUE(by_literal["name"].is_string());
    EXPECT_TRUE(by_literal["name"] == "text");
}

TEST(LiteralForms, KeysFindWhatStringsFind) {
    const Json doc = {{"present", "yes"}, {"number", 7}};
    Json mutable_doc = doc;
    const char* absent = "absent";
    // Each call by a literal key, beside the same call by a `std::string` key.
    EXPECT_EQ(doc["present"], doc[std::string("present")]);
    EXPECT_EQ(doc.at("number"), doc.at(std::string("number")));
    EXPECT_EQ(doc.contains("present"), doc.contains(std::string("present")));
    EXPECT_EQ(doc.contains("absent"), doc.contains(std::string(absent)));
    EXPECT_EQ(doc.count("number"), 1U);
    EXPECT_EQ(doc.count("absent"), 0U);
    EXPECT_EQ(doc.find("present"), doc.find(std::string("present")));
    EXPECT_EQ(doc.find("absent"), doc.end());
    EXPECT_EQ(doc.value("present", "no"), "yes");
    EXPECT_EQ(doc.value("absent", "no"), "no");
    EXPECT_EQ(doc.value("number", 0), 7);
    EXPECT_THROW((void)doc.at("absent"), Json::out_of_range);
    EXPECT_EQ(mutable_doc.erase("present"), 1U);
    EXPECT_EQ(mutable_doc.erase("present"), 0U);
    EXPECT_FALSE(mutable_doc.contains("present"));
    mutable_doc["added"] = 1;
    EXPECT_EQ(to_compact(mutable_doc), R"({"added":1,"number":7})");
}

} // namespace
} // namespace tavix::json::literal_forms_test
