#include <gtest/gtest.h>

#include "core/json_text.h"

using lumora::json_text::compact;
using lumora::json_text::indented;
using lumora::json_text::Keys;
using json = nlohmann::ordered_json;

namespace {

// Each member gets its own line at a two-space indent, with no comma after the last one, and the
// text ends at the closing brace without a line break.
TEST(JsonText, AccountRecordIsIndentedWithNonAsciiKept)
{
    json record = json::object();
    record["server"] = "https://vistrel.example";
    record["account"] = "Jürgen";
    record["device"] = "box";
    record["upload_url"] = "https://vistrel.example/api/upload";
    record["token_ref"] = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(indented(record),
              "{\n  \"server\": \"https://vistrel.example\",\n  \"account\": \"Jürgen\",\n"
              "  \"device\": \"box\",\n  \"upload_url\": \"https://vistrel.example/api/upload\",\n"
              "  \"token_ref\": \"0123456789abcdef0123456789abcdef\"\n}");
}

TEST(JsonText, TokenFileIsCompactWithAsciiEscapes)
{
    json tokens = json::object();
    tokens["0123456789abcdef0123456789abcdef"] = "tök";
    EXPECT_EQ(compact(tokens), "{\"0123456789abcdef0123456789abcdef\": \"t\\u00f6k\"}");
}

TEST(JsonText, SortedFingerprintFormWithNonBmpCharacter)
{
    // Member order given out of order; sorted by code point ("B" < "a" < "ä" < "😀").
    json values = json::object();
    values["😀"] = 1;
    values["ä"] = "x";
    values["a"] = true;
    values["B"] = "G😀 ö\u007f";
    EXPECT_EQ(compact(values, Keys::Sorted), "{\"B\": \"G\\ud83d\\ude00 \\u00f6\\u007f\", \"a\": true, "
                                             "\"\\u00e4\": \"x\", \"\\ud83d\\ude00\": 1}");
    // Without Keys::Sorted, the members come out in the order they were inserted.
    EXPECT_EQ(compact(values),
              "{\"\\ud83d\\ude00\": 1, \"\\u00e4\": \"x\", \"a\": true, \"B\": \"G\\ud83d\\ude00 "
              "\\u00f6\\u007f\"}");
    // The same values collected in another order give the same sorted text.
    json other = json::object();
    for (const char* key : {"a", "B", "ä", "😀"})
        other[key] = values[key];
    EXPECT_EQ(compact(other, Keys::Sorted), compact(values, Keys::Sorted));
}

TEST(JsonText, EscapesAndScalars)
{
    // ascii is what compact must give and kept is what indented must give. A scalar has no layout,
    // so the two can differ only in escaping.
    struct Case {
        json value;
        std::string ascii;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\"", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\"", "\"\\u0001\\u001f\""},
        {"\x7f", "\"\\u007f\"", "\"\x7f\""},
        {"€", "\"\\u20ac\"", "\"€\""},
        {"/", "\"/\"", "\"/\""},
        {std::string("\xff", 1), "\"\\ufffd\"", "\"\xef\xbf\xbd\""}, // malformed UTF-8
        {true, "true", "true"},
        {false, "false", "false"},
        {nullptr, "null", "null"},
        {6, "6", "6"},
        {-12, "-12", "-12"},
        {1.5, "1.5", "1.5"},
    };
    for (const auto& c : cases) {
        // dump() names the failing case in the message.
        EXPECT_EQ(compact(c.value), c.ascii) << c.value.dump();
        EXPECT_EQ(indented(c.value), c.kept) << c.value.dump();
    }
}

TEST(JsonText, NestedContainers)
{
    json value = json::object();
    value["list"] = json::array({1, "ü", json::object()});
    value["empty"] = json::array();
    value["inner"] = json::object();
    value["inner"]["k"] = json::array({json::array()});
    // Empty containers stay "{}" and "[]" even in the indented form, and each nesting level adds
    // two spaces, so "[]" inside "k" sits at six.
    EXPECT_EQ(compact(value), "{\"list\": [1, \"\\u00fc\", {}], \"empty\": [], \"inner\": {\"k\": [[]]}}");
    EXPECT_EQ(indented(value), "{\n  \"list\": [\n    1,\n    \"ü\",\n    {}\n  ],\n  \"empty\": [],\n"
                               "  \"inner\": {\n    \"k\": [\n      []\n    ]\n  }\n}");
    EXPECT_EQ(compact(json::object()), "{}");
    EXPECT_EQ(indented(json::object()), "{}");
}

} // namespace
