// The shared log on Windows: two processes append and rotate the same file at once.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "core/os.h"
#include "core/windows/wide_text.h"
#include "support.h"

namespace lumora {
namespace {

using wintest::ScratchDir;

TEST(SharedLog, TwoProcessesRotatingLoseAndTearNoLine)
{
    ScratchDir dir;
    const std::wstring log = dir.file(L"lumora.log");
    // About 35 KB from both together: several rotations, all of it still inside the log and its 3 backups.
    const int per_child = 300;
    const std::wstring max_bytes = L"12000";
    HANDLE children[2];
    const wchar_t* ids[2] = {L"A", L"B"};
    for (int i = 0; i < 2; ++i) {
        children[i] = wintest::start_child({L"log", log, ids[i], std::to_wstring(per_child), max_bytes});
        ASSERT_TRUE(children[i]);
    }
    for (HANDLE child : children)
        EXPECT_EQ(wintest::wait_child(child, 60000), 0);

    // Oldest first: lumora.log.3 … lumora.log.1, lumora.log.
    std::map<std::string, int> next{{"A", 0}, {"B", 0}};
    int files = 0;
    for (const wchar_t* suffix : {L".3", L".2", L".1", L""}) {
        const std::wstring path = log + suffix;
        if (!wintest::file_exists(path))
            continue;
        ++files;
        const std::string text = wintest::read_file(path);
        EXPECT_LE(text.size(), 12000u);
        ASSERT_TRUE(text.empty() || text.back() == '\n') << "torn end";
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string id, filler;
            int n = -1;
            fields >> id >> n >> filler;
            ASSERT_TRUE(next.count(id)) << "torn line: " << line;
            // Each process's records come in order, none missing, none twice.
            ASSERT_EQ(n, next[id]) << "line: " << line;
            ASSERT_EQ(filler, std::string(40 + n % 23, 'x')) << "torn line: " << line;
            ++next[id];
        }
    }
    EXPECT_EQ(next["A"], per_child);
    EXPECT_EQ(next["B"], per_child);
    EXPECT_GE(files, 3) << "the log did not rotate";
    EXPECT_FALSE(wintest::file_exists(log + L".4"));
}

} // namespace
} // namespace lumora
