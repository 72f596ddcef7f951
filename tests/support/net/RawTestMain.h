#pragma once
// The main of a GoogleTest binary on raw Ethernet: GoogleTest takes its flags first; then, unless
// the binary was only asked to list its cases (as CTest's discovery asks it after each link),
// `prepare` makes the private network namespace and checks what else the cases need, giving 0
// or the exit code it has already explained. A listing needs no namespace, so it also works
// where none may be made.

#include <gtest/gtest.h>

#include <functional>
#include <system_error>
#include <vector>

#include "emulator/RawSocketTransport.h"
#include "support/net/RawNetSetup.h"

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

// Prepare, and then the far end `farInterface` opened on a raw socket as the device emulator
// opens it.
inline int PrepareWithFarEnd(const std::vector<VethPair>& pairs, const char* captureInterface,
                             const char* farInterface)
{
    if (const int code = Prepare(pairs, captureInterface))
        return code;
    try {
        emulator::RawSocket probe(farInterface);
    } catch (const std::system_error& e) {
        return EndWith(e.code() == std::errc::operation_not_permitted, e.what());
    }
    return 0;
}

}  // namespace rawnet
