#pragma once
// A private network namespace with veth pairs, for the tests and benchmarks that need raw
// Ethernet: nothing they send leaves the machine, and the interfaces they see are their own.

#include <string>
#include <vector>

namespace rawnet {

struct NetSetupResult {
    bool ok = false;
    // True when the system refused (no privilege, no user namespaces, no tool): the caller
    // skips instead of failing.
    bool notPermitted = false;
    std::string reason;
};

// Moves the calling process into a new network namespace: unshare(CLONE_NEWNET) as root,
// otherwise a new user namespace with it (the caller then becomes root inside), and brings
// its loopback up. Must run before the process starts any thread.
NetSetupResult EnterPrivateNetNamespace();

// Creates the veth pair `name0`/`name1` with the given MAC texts ("02:00:00:00:00:01") and
// brings both ends up, with IPv6 off on both so that the kernel sends nothing by itself.
// Runs "ip" from iproute2 directly, without a shell.
NetSetupResult CreateVethPair(const std::string& name0, const std::string& mac0, const std::string& name1,
                              const std::string& mac1);

// Runs a program with its arguments (no shell) and waits for it; ok when it exited with 0.
NetSetupResult RunProgram(const std::vector<std::string>& argv);

}  // namespace rawnet
