#include "core/json_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace lumora::json_text {

namespace {

// Next code point of a UTF-8 text; a malformed sequence yields U+FFFD and skips one byte.
char32_t next_code_point(const std::string& text, std::size_t& pos)
{
    // Reads bytes as unsigned, so lead bytes of 0x80 and above compare as such rather than as
    // negative char values.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    // The lead byte's high bits give the sequence length and its payload bits. minimum is the
    // smallest value that needs that length, so overlong forms such as C0 80 for U+0000 are
    // rejected below.
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text advances only one byte, so each leftover
    // continuation byte then yields its own U+FFFD.
    if (pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    for (int i = 1; i < length; ++i) {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        value = (value << 6) | (c & 0x3F);
    }
    // Values above U+10FFFF and lone UTF-16 surrogate halves are not valid code points.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return value;
}

void append_escape(std::string& out, unsigned unit)
{
    // A backslash, "u" and four hex digits plus the terminator fit in eight bytes. The mask keeps
    // the output at four lowercase digits.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", unit & 0xFFFF);
    out += buffer;
}

void append_utf8(std::string& out, char32_t cp)
{
    // The code points come from next_code_point, which yields at most U+10FFFF and no surrogates,
    // so four bytes always suffice.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

using Member = std::pair<const std::string*, const nlohmann::ordered_json*>;

// The pointers refer into object and stay valid only while it is neither changed nor destroyed.
std::vector<Member> members(const nlohmann::ordered_json& object, Keys keys)
{
    std::vector<Member> list;
    list.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it)
        list.emplace_back(&it.key(), &it.value());
    // Byte order of UTF-8 equals code-point order.
    if (keys == Keys::Sorted)
        std::stable_sort(list.begin(), list.end(),
                         [](const Member& a, const Member& b) { return *a.first < *b.first; });
    return list;
}

std::string scalar(const nlohmann::ordered_json& value, bool ascii_only)
{
    if (value.is_string())
        return quoted(value.get_ref<const std::string&>(), ascii_only);
    // Numbers, flags and null: the library's shortest form ("1.5", "6", "true", "null").
    return value.dump();
}

// Keys and strings are escaped to ASCII here, with ", " and ": " as separators, for example {"a":
// [1, 2]}.
void write_compact(std::string& out, const nlohmann::ordered_json& value, Keys keys)
{
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : members(value, keys)) {
            if (!first)
                out += ", ";
            first = false;
            out += quoted(*key, true);
            out += ": ";
            write_compact(out, *member, keys);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out += ", ";
            first = false;
            write_compact(out, item, keys);
        }
        out += ']';
    } else {
        out += scalar(value, true);
    }
}

// Each level indents two spaces more. Empty containers print as {} or [] on one line because they
// have no members to place on lines of their own.
void write_indented(std::string& out, const nlohmann::ordered_json& value, Keys keys, int depth)
{
    const std::string inner(static_cast<std::size_t>(depth + 1) * 2, ' ');
    const std::string outer(static_cast<std::size_t>(depth) * 2, ' ');
    if (value.is_object() && !value.empty()) {
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : members(value, keys)) {
            if (!first)
                out += ",\n";
            first = false;
            out += inner;
            out += quoted(*key, false);
            out += ": ";
            write_indented(out, *member, keys, depth + 1);
        }
        out += '\n' + outer + '}';
    } else if (value.is_array() && !value.empty()) {
        out += "[\n";
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out += ",\n";
            first = false;
            out += inner;
            write_indented(out, item, keys, depth + 1);
        }
        out += '\n' + outer + ']';
    } else if (value.is_object()) {
        out += "{}";
    } else if (value.is_array()) {
        out += "[]";
    } else {
        out += scalar(value, false);
    }
}

} // namespace

std::string quoted(const std::string& utf8, bool ascii_only)
{
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = next_code_point(utf8, pos);
        switch (cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
        }
        if (cp < 0x20) {
            append_escape(out, cp);
        } else if (ascii_only && cp >= 0x7F) {
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                append_escape(out, 0xD800 + (v >> 10));
                append_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_escape(out, cp);
            }
        } else {
            append_utf8(out, cp);
        }
    }
    out += '"';
    return out;
}

// Builds the whole text in one string. Neither this form nor the indented one ends with a newline.
std::string compact(const nlohmann::ordered_json& value, Keys keys)
{
    std::string out;
    write_compact(out, value, keys);
    return out;
}

std::string indented(const nlohmann::ordered_json& value, Keys keys)
{
    std::string out;
    write_indented(out, value, keys, 0);
    return out;
}

} // namespace lumora::json_text
