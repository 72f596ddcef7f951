#pragma once
// How the fixture program keeps the line it runs to itself and takes it down with it: the
// station and the fixture's own helpers run in a PID namespace of their own, whose /proc shows
// only them (so no process of the machine counts as one of the station's sibling tools), and
// all of them end when the fixture ends, however it ends.
//
// SIGTERM, SIGINT and SIGHUP are passed on down the line: from the fixture through the keeper
// of the namespace and its first process to the station. What a passed-on signal has not ended
// within kGrace is killed.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace systemfix {

inline constexpr std::chrono::seconds kGrace{10};

// The calling process gets SIGTERM when its parent ends (PR_SET_PDEATHSIG), and SIGTERM,
// SIGINT and SIGHUP from now on only ask it to end: AskedToEnd gives the signal that asked
// (0 while none has).
void EndWithTheParent();
int AskedToEnd();

// Runs `body` in a process that is the first one (PID 1) of a new PID namespace, in a mount
// namespace of its own with a fresh /proc (where that mount is refused it says so on stderr
// and goes on). It, and with it everything in the namespace, is killed when the caller ends.
// Returns its exit code (body's result; 1 when the namespace cannot be made, said on stderr),
// 128 + the signal that ended it, or -1 with `note` saying why when no child can be started.
// Call before the caller starts any thread.
int RunInOwnPidNamespace(const std::function<int()>& body, std::string& note);

// Starts `argv` (no shell) with the default signal dispositions and waits for it, passing on
// the signals that ask the caller to end. True when it exited with 0; otherwise `why` says how
// it ended.
bool RunSupervised(const std::vector<std::string>& argv, std::string& why);

}  // namespace systemfix
