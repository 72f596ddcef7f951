/*
 * Gives the process a network of its own and fills it with veth pairs by running the `ip` tool,
 * turning every outcome into a NetSetupResult that tells a refusal by the system from a real
 * failure. The namespace has to be entered first: the `ip` children are forked from this process
 * and inherit its namespace, so pairs made earlier would land in the network it came from. Each
 * step stops at its first error and hands that result up unchanged.
 */
#include "support/net/NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace rawnet {
namespace {

NetSetupResult Failed(bool notPermitted, std::string reason)
{
    NetSetupResult r;
    r.notPermitted = notPermitted;
    r.reason = std::move(reason);
    return r;
}

NetSetupResult Done()
{
    NetSetupResult r;
    r.ok = true;
    return r;
}

bool WriteProcFile(const std::string& path, const std::string& text)
{
    // A write that the kernel rejects shows up only when the buffer goes out, so the stream is
    // flushed before its state is read.
    std::ofstream out(path);
    if (!out)
        return false;
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

bool Refused(int error) { return error == EPERM || error == EACCES || error == EINVAL || error == ENOSPC || error == ENOSYS; }

// A new network namespace has only its loopback, and that down: up, 127.0.0.1 reaches the
// servers of the namespace (the fixture's switch board).
NetSetupResult LoopbackUp()
{
    return RunProgram({"ip", "link", "set", "dev", "lo", "up"});
}

}  // namespace

NetSetupResult EnterPrivateNetNamespace()
{
    // Root needs no user namespace. If the call fails even so, for want of the capability in a
    // container for instance, the way through a user namespace is tried next.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0)
        return LoopbackUp();
    // Read before unshare, because inside the new user namespace the ids are unmapped and would no
    // longer read as the real ones.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        return Failed(Refused(error), std::string("cannot create a private network namespace: ") + std::strerror(error));
    }
    // Become root inside the new user namespace, which owns the new network namespace.
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return Failed(true, "cannot map the user into the new user namespace");
    return LoopbackUp();
}

NetSetupResult RunProgram(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return Failed(false, "no program given");
    // Built before the fork, so that the child has nothing to do but exec. The pointers refer to
    // argv's strings, which outlive the call.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return Failed(false, std::string("fork failed: ") + std::strerror(errno));
    // execvp returns only on failure, and _exit then ends the child without flushing stdio buffers
    // copied from the parent.
    if (pid == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Failed(false, std::string("waitpid failed: ") + std::strerror(errno));
    }
    std::string command;
    for (const auto& a : argv)
        command += (command.empty() ? "" : " ") + a;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return Done();
    // 127 is what the child gives when exec fails, so a missing tool counts as a refusal and lets
    // the caller skip.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return Failed(true, "cannot run " + argv[0]);
    return Failed(false, "\"" + command + "\" failed");
}

NetSetupResult CreateVethPair(const std::string& name0, const std::string& mac0, const std::string& name1,
                              const std::string& mac1)
{
    NetSetupResult r = RunProgram({"ip", "link", "add", name0, "address", mac0, "type", "veth", "peer", "name",
                                   name1, "address", mac1});
    if (!r.ok)
        return r;
    for (const auto& name : {name0, name1}) {
        // Without IPv6 the kernel sends no neighbour discovery of its own on the pair; where
        // the setting is missing IPv6 is off anyway.
        WriteProcFile("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6", "1");
        // Brought up only after IPv6 is off, as the kernel would start sending once the link is
        // up.
        r = RunProgram({"ip", "link", "set", "dev", name, "up"});
        if (!r.ok)
            return r;
    }
    return Done();
}

}  // namespace rawnet
