#pragma once
// Where the liblorvane.so that this test program runs with lies.

#include <link.h>

#include <string>

namespace lorvanetest {

inline std::string LoadedLorvane()
{
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("liblorvane.so") != std::string::npos) {
                *static_cast<std::string*>(data) = name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

}  // namespace lorvanetest
