// UTF-8 to and from the UTF-16 of the wide calls, as MultiByteToWideChar and WideCharToMultiByte do it.
#include <gtest/gtest.h>

#include "core/windows/wide_text.h"

namespace lumora {
namespace {

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

std::string hex(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += std::to_string(static_cast<unsigned>(c)) + ' ';
    return out;
}

const std::string REPLACEMENT = "\xEF\xBF\xBD";

TEST(WideText, ValidTextRoundTrips)
{
    const std::pair<std::string, std::wstring> cases[] = {
        {"", L""},
        {"Lumora", L"Lumora"},
        {"Grüße aus Köln", L"Gr\u00fc\u00dfe aus K\u00f6ln"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65e5\u672c"},
        // Outside the basic plane: one code point, two UTF-16 units.
        {"\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
        // An embedded NUL is part of the text, not its end.
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& [utf8, utf16] : cases) {
        EXPECT_EQ(widen(utf8), utf16) << hex(utf8);
        EXPECT_EQ(narrow(utf16.data(), utf16.size()), utf8) << hex(utf16);
    }
}

// Broken UTF-8 (a file name or argument in another encoding) turns into U+FFFD where it is broken; the
// text around it stays.
TEST(WideText, InvalidUtf8BecomesReplacementCharacters)
{
    const struct {
        std::string input;
        std::wstring expected;
    } cases[] = {
        {"a\x80z", L"a\ufffdz"},
        {"a\xFFz", L"a\ufffdz"},
        {"ab\xC3", L"ab\ufffd"},
        {"\xC3(", L"\ufffd("},
        {"x\xE2\x82", L"x\ufffd"},
        {"Gr\xFC\xDF"
         "e",
         L"Gr\ufffd\ufffde"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(widen(c.input), c.expected) << hex(c.input) << "-> " << hex(widen(c.input));
}

// Forms that are never valid (overlong, encoded surrogates, beyond U+10FFFF) give replacement characters
// and never the character they pretend to be.
TEST(WideText, ForbiddenUtf8FormsNeverDecodeToTheirCharacter)
{
    const struct {
        std::string input;
        wchar_t not_expected;
    } cases[] = {
        {"\xC0\xAF", L'/'},
        {"\xE0\x80\xAF", L'/'},
        {"\xED\xA0\x80", wchar_t(0xD800)},
        {"\xF4\x90\x80\x80", wchar_t(0xDBFF)},
    };
    for (const auto& c : cases) {
        const std::wstring out = widen(c.input);
        EXPECT_FALSE(out.empty()) << hex(c.input);
        EXPECT_EQ(out.find(c.not_expected), std::wstring::npos) << hex(c.input) << "-> " << hex(out);
        EXPECT_NE(out.find(L'\ufffd'), std::wstring::npos) << hex(c.input) << "-> " << hex(out);
    }
}

// Unpaired surrogates (possible in Windows file names) have no UTF-8 form: each becomes U+FFFD.
TEST(WideText, UnpairedSurrogatesBecomeReplacementCharacters)
{
    const struct {
        std::wstring input;
        std::string expected;
    } cases[] = {
        {std::wstring{L'a', wchar_t(0xD800), L'b'}, "a" + REPLACEMENT + "b"},
        {std::wstring{wchar_t(0xDC00)}, REPLACEMENT},
        {std::wstring{L'x', wchar_t(0xD83D)}, "x" + REPLACEMENT},
        {std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}, REPLACEMENT + REPLACEMENT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(narrow(c.input.data(), c.input.size())), hex(c.expected)) << hex(c.input);
}

TEST(WideText, SystemErrorTextIsOneLineOrTheCode)
{
    const std::string known = system_error_text(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(known.empty());
    EXPECT_EQ(known.find_first_of("\r\n"), std::string::npos) << known;
    EXPECT_NE(known.back(), ' ');
    EXPECT_NE(known, "Fehler 2");
    EXPECT_EQ(system_error_text(0x2FFFFFFF), "Fehler 805306367");
}

} // namespace
} // namespace lumora
