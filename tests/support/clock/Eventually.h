#pragma once
// Waiting in tests for something another thread does, on the real clock. The bound is only
// reached when something is broken; nothing is asserted about how soon a thing happens.

#include <chrono>
#include <functional>
#include <thread>

namespace enginefix {

using namespace std::chrono_literals;

// Only reached when something is broken.
inline constexpr auto kBound = 5s;

// Polls the condition on the real clock until it holds or the bound passes.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50us);
    }
    return true;
}

}  // namespace enginefix
