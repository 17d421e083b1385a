// Autostart's Run value, Explorer's verb on images and the "Senden an" shortcut, in Wine's registry and
// shell, for a program whose path has blanks and non-ASCII letters.
#include <gtest/gtest.h>

#include "core/windows/wide_text.h"
#include "platform/portable/command_line.h"
#include "platform/windows/shell_integration.h"
#include "platform/windows/user_registry.h"
#include "support.h"

namespace lumora::platform {
namespace {

using wintest::shell_split;

// The program path has blanks and characters outside ASCII, so every command built from it
// exercises both the quoting and the UTF-8 to UTF-16 conversion.
const std::string PROGRAM = "C:\\Program Files\\Lumora Prüfung\\lumora-desktop \xE6\x97\xA5.exe";

// The command is split as wide text and each part is turned back into UTF-8, so the result
// compares directly with the std::string arguments the tests pass in.
std::vector<std::string> split(const std::string& command)
{
    std::vector<std::string> out;
    for (const std::wstring& part : shell_split(widen(command)))
        out.push_back(narrow(part.data(), part.size()));
    return out;
}

// Reads the stored value with RegGetValueW itself rather than through user_registry, so the tests
// see what Windows sees; any failure (absent, wrong type, larger than the buffer) gives
// "<missing>", and a null name reads the key's default value.
std::string registry_text(const std::string& key, const wchar_t* name)
{
    wchar_t buffer[4096];
    // RegGetValueW takes the size in bytes, so this is 8192 for 4096 wide characters.
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, widen(key).c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return "<missing>";
    return narrow(buffer, wcslen(buffer));
}

TEST(ShellIntegration, RunValueIsWrittenReadBackAndRemoved)
{
    std::string error;
    // Begins from a cleared value in case an earlier run left one; deleting an absent value
    // succeeds, as the end of the test checks.
    ASSERT_TRUE(user_registry::delete_run_value(error)) << error;
    EXPECT_FALSE(user_registry::run_value_present());

    // Each argument hits a quoting rule: an embedded blank, a trailing backslash that must not
    // escape the closing quote, and an embedded double quote.
    const std::vector<std::string> args{"--mode", "area with blank", "C:\\Bilder\\", "say \"hi\""};
    const std::string command = shell_integration::start_command(PROGRAM, args);
    ASSERT_TRUE(user_registry::set_run_value(command, error)) << error;
    EXPECT_TRUE(user_registry::run_value_present());
    ASSERT_EQ(user_registry::run_value(), command);
    // Stored as REG_SZ under the program's title, where Windows looks for it.
    EXPECT_EQ(registry_text(user_registry::RUN_KEY, L"Lumora Desktop"), command);

    // Splitting must give back the program as the first part and every argument unchanged, which
    // holds only if start_command quoted each one correctly.
    std::vector<std::string> expected{PROGRAM};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(split(command), expected) << command;

    ASSERT_TRUE(user_registry::delete_run_value(error)) << error;
    EXPECT_FALSE(user_registry::run_value_present());
    // After deletion run_value() yields an empty result rather than an empty string.
    EXPECT_FALSE(user_registry::run_value());
    // Removing what is not there is no failure.
    EXPECT_TRUE(user_registry::delete_run_value(error)) << error;
}

TEST(ShellIntegration, UploadVerbStartsTheProgramWithTheChosenFile)
{
    // No extra arguments; the check further down shows the command holds a %1 placeholder after
    // the program and "upload".
    const std::string command = shell_integration::upload_command(PROGRAM, {});
    std::string error;
    ASSERT_TRUE(
        user_registry::set_menu("Mit Lumora hochladen", "C:\\Programme\\Lumora\\lumora.ico", command, error))
        << error;
    EXPECT_TRUE(user_registry::menu_present());
    EXPECT_EQ(registry_text(user_registry::MENU_KEY, L"MUIVerb"), "Mit Lumora hochladen");
    EXPECT_EQ(registry_text(user_registry::MENU_KEY, L"Icon"), "C:\\Programme\\Lumora\\lumora.ico");
    EXPECT_EQ(registry_text(user_registry::MENU_KEY, L"MultiSelectModel"), "Player");
    // A null value name reads the default value of the command subkey, which is where the command
    // itself is stored.
    const std::string stored = registry_text(std::string(user_registry::MENU_KEY) + "\\command", nullptr);
    EXPECT_EQ(stored, command);

    // Explorer puts the chosen file in place of %1.
    const std::string file = "C:\\Users\\Jürgen Groß\\Bilder\\Urlaub 2026 (1).png";
    std::string filled = stored;
    // Only the first %1 is replaced; if none were stored, find returns npos and replace throws
    // std::out_of_range, failing the test. The file path has blanks and parentheses, so it splits
    // into one part only if %1 was quoted.
    filled.replace(filled.find("%1"), 2, file);
    EXPECT_EQ(split(filled), (std::vector<std::string>{PROGRAM, "upload", file})) << filled;

    // The result of delete_menu is not checked here; menu_present and a direct registry read
    // confirm the removal instead.
    user_registry::delete_menu();
    EXPECT_FALSE(user_registry::menu_present());
    EXPECT_EQ(registry_text(user_registry::MENU_KEY, L"MUIVerb"), "<missing>");
}

TEST(ShellIntegration, SendToShortcutReadsBackThroughShellLink)
{
    // The shortcut lies in the user's SendTo folder under the program's title, as the next check
    // requires.
    const std::string path = shell_integration::sendto_shortcut_path();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find("\\SendTo\\Lumora Desktop.lnk"), std::string::npos) << path;
    // The folder exists in a real profile; a fresh prefix may not have made it yet.
    CreateDirectoryW(widen(path.substr(0, path.rfind('\\'))).c_str(), nullptr);

    // A real target: the shell keeps the path of a file that exists as given.
    const std::wstring program = wintest::this_program();
    shell_integration::Shortcut wanted;
    wanted.target = narrow(program.data(), program.size());
    // The arguments use the same Windows command-line quoting, so splitting them after the
    // read-back must recover all four.
    wanted.arguments = windows_command_line({"--flag", "upload", "mit Leerzeichen ä", "C:\\Ordner\\"});
    wanted.icon = "C:\\Programme\\Lumora Ü\\lumora.ico";
    wanted.icon_index = 0;
    wanted.description = "Mit Lumora Desktop hochladen";
    std::string error;
    ASSERT_TRUE(shell_integration::write_shortcut(path, wanted, error)) << error;

    // Every field written must come back unchanged through the shell's own link reader.
    const auto read = shell_integration::read_shortcut(path, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->target, wanted.target);
    EXPECT_EQ(read->arguments, wanted.arguments);
    EXPECT_EQ(read->icon, wanted.icon);
    EXPECT_EQ(read->icon_index, 0);
    EXPECT_EQ(read->description, wanted.description);
    // A dummy first token stands in for the program, so the stored text is split as the arguments
    // that would follow it.
    EXPECT_EQ(split("x " + read->arguments),
              (std::vector<std::string>{"x", "--flag", "upload", "mit Leerzeichen ä", "C:\\Ordner\\"}));

    // Once the file is gone, read_shortcut must fail and report why in error.
    EXPECT_TRUE(DeleteFileW(widen(path).c_str()));
    EXPECT_FALSE(shell_integration::read_shortcut(path, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace lumora::platform
