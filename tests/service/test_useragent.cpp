/*
 * Checks how the user-agent string is built. clean drops parentheses and semicolons, folds white
 * space and caps the text at 80 characters. user_agent joins three cleaned parts with "; " inside
 * one pair of parentheses after the product name. The detail helpers turn os-release files,
 * Windows builds and macOS versions into readable names.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "service/useragent.h"
#include "support/test_env.h"

using namespace lumora::useragent;

namespace {

TEST(UserAgent, CleaningRules)
{
    struct Case {
        QString raw;
        QString cleaned;
    };
    const std::vector<Case> cases = {
        {"Debian GNU/Linux 12 (bookworm)", "Debian GNU/Linux 12 bookworm"},
        {"Foo (Bar); Baz", "Foo Bar Baz"},
        {"  a\r\n\tb  ;;; c  ", "a b c"},
        {"((;))", ""},
        {QString(100, 'x'), QString(80, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean(c.raw), c.cleaned) << c.raw.toStdString();
}

TEST(UserAgent, FormAndNoStraySeparators)
{
    QString text = user_agent({"Linux", "Evil; (OS)\nX", "x86_64"});
    EXPECT_EQ(text, "Lumora-Desktop/1.0.1-ptb.1 (Linux; Evil OS X; x86_64)");
    EXPECT_EQ(user_agent({"Linux", "Debian GNU/Linux 12 (bookworm)", "x86_64"}),
              "Lumora-Desktop/1.0.1-ptb.1 (Linux; Debian GNU/Linux 12 bookworm; x86_64)");
    // Whatever the host reports, the live string keeps exactly two separators and one pair of
    // parentheses.
    EXPECT_EQ(USER_AGENT(), user_agent(system_info()));
    EXPECT_EQ(USER_AGENT().count(';'), 2);
    EXPECT_EQ(USER_AGENT().count('('), 1);
    EXPECT_EQ(USER_AGENT().count(')'), 1);
}

TEST(UserAgent, OsReleaseLookupOrder)
{
    QTemporaryDir dir;
    QString etc = dir.filePath("etc-os-release"), lib = dir.filePath("lib-os-release");
    QString missing = dir.filePath("none");
    lumora::test::write_file(lib, "NAME=Lib\nPRETTY_NAME='Lib OS 1'\n");
    // Files are tried in the given order, a missing one is skipped, and single or double quotes
    // around PRETTY_NAME are removed.
    EXPECT_EQ(linux_detail({missing, lib}), "Lib OS 1");
    lumora::test::write_file(etc, "ID=x\nPRETTY_NAME=\"Etc OS 2 (two)\"\n");
    EXPECT_EQ(linux_detail({etc, lib}), "Etc OS 2 (two)");
    lumora::test::write_file(etc, "ID=x\nPRETTY_NAME=\"\"\n");
    // An empty PRETTY_NAME in the first file gives "Linux" rather than falling back to the second
    // file.
    EXPECT_EQ(linux_detail({etc, lib}), "Linux");
    EXPECT_EQ(linux_detail({missing, dir.filePath("also-none")}), "Linux");
}

TEST(UserAgent, WindowsAndMacDetails)
{
    // Builds of 22000 or more report Windows 11 whatever the second argument says. A build that is
    // not a number keeps the given name.
    EXPECT_EQ(windows_detail("10.0.22000", "10"), "Windows 11");
    EXPECT_EQ(windows_detail("10.0.22631", "10"), "Windows 11");
    EXPECT_EQ(windows_detail("10.0.19045", "10"), "Windows 10");
    EXPECT_EQ(windows_detail("10.0.2200a", "10"), "Windows 10");
    EXPECT_EQ(windows_detail("6.1", "7"), "Windows 7");
    EXPECT_EQ(macos_detail("14.2"), "macOS 14.2");
    EXPECT_EQ(macos_detail(""), "macOS");
}

} // namespace
