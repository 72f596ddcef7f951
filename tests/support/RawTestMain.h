#pragma once
// The main of a GoogleTest binary on raw Ethernet: GoogleTest takes its flags first; then, unless
// the binary was only asked to list its cases (as CTest's discovery asks it after each link),
// `prepare` makes the private network namespace (rawnet::Prepare) and checks what else the cases
// need, giving 0 or the exit code it has already explained. A listing needs no namespace, so it
// also works where none may be made.

#include <gtest/gtest.h>

#include <functional>

namespace rawnet {

inline int RunTests(int argc, char** argv, const std::function<int()>& prepare)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        if (const int code = prepare())
            return code;
    }
    return RUN_ALL_TESTS();
}

}  // namespace rawnet
