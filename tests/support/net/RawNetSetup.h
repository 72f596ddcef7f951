#pragma once
// The start of every program that runs on raw Ethernet in a private network namespace: enter
// the namespace before any thread exists, make the veth pairs, and check that libpcap may open
// the station's end. Where the system does not allow it the program prints "SKIP: <reason>"
// and exits 77; a real failure prints "FAIL: <reason>" and exits 1.

#include <cstdio>
#include <string>
#include <vector>

#include "common/values/MacAddr.h"
#include "platform/capture/Capture.h"
#include "support/net/NetNamespace.h"

namespace rawnet {

struct VethPair {
    const char* station;
    CMAC_ADDR stationMac;
    const char* far;
    CMAC_ADDR farMac;
};

// Prints the outcome line and gives the exit code for it.
inline int EndWith(bool notPermitted, const std::string& reason)
{
    std::printf("%s: %s\n", notPermitted ? "SKIP" : "FAIL", reason.c_str());
    return notPermitted ? 77 : 1;
}

// 0 when the program can go on; otherwise the exit code, its line already printed.
inline int Prepare(const std::vector<VethPair>& pairs, const char* captureInterface)
{
    NetSetupResult r = EnterPrivateNetNamespace();
    for (const VethPair& p : pairs) {
        if (!r.ok)
            break;
        r = CreateVethPair(p.station, p.stationMac.ToString(), p.far, p.farMac.ToString());
    }
    if (!r.ok)
        return EndWith(r.notPermitted, r.reason);
    platform::CaptureOpenError error;
    if (!platform::PcapCaptureBackend()->Open(captureInterface, {}, error))
        return EndWith(error.kind == platform::CaptureOpenFailure::PermissionDenied, error.text);
    return 0;
}

}  // namespace rawnet
