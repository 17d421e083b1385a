// The Win32 tests' entry: googletest, or a child role when started as "--child ROLE ...".
#include <gtest/gtest.h>

#include <string>

#include "support.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 3 && std::wstring(argv[1]) == L"--child")
        return lumora::wintest::run_child(argc - 2, argv + 2);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
