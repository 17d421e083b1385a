#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The exact JSON text forms the program writes. Files and the preference fingerprint are compared byte for
// byte, so these forms never change: no library writes exactly them.
namespace lumora::json_text {

enum class Keys {
    Given,  // members in the order the object holds them
    Sorted, // members sorted by key in code-point order
};

// One line: ", " between members and items, ": " after keys, no other white space. Every character outside
// ASCII and every control character is written as "\u" with four lower-case hex digits (a surrogate pair
// beyond the basic plane). Encoded as ASCII.
std::string compact(const nlohmann::ordered_json& value, Keys keys = Keys::Given);

// Members and items on their own lines, indented by two spaces per level, "," at line ends and ": " after
// keys. Characters outside ASCII are written as they are (UTF-8); only quotation mark, backslash and control
// characters are escaped.
std::string indented(const nlohmann::ordered_json& value, Keys keys = Keys::Given);

// A JSON string literal, quotes included.
std::string quoted(const std::string& utf8, bool ascii_only);

} // namespace lumora::json_text
