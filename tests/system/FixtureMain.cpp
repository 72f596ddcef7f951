// dyx_fixture: the emulated fixture of a system run.
//
//   dyx_fixture [--embedded] [--dut bootloader|old|current] [--time FILE] [--board-link PATH]
//       In the caller's network namespace (the veth pairs made): prints
//       "READY board=<pty> mx28=<address>" and then answers one line per command read from
//       stdin (Fixture::Answer) until "quit" or the end of stdin.
//
//   dyx_fixture --own-namespace --documents DIR [--embedded] [--dut ...] -- PROGRAM ARGS...
//       Makes the namespace and the pairs itself, writes the documents folder DIR for the
//       fixture, starts a private CUPS with a label queue where it can, and runs PROGRAM in
//       the namespace (DYX_DOCUMENTS, DYX_MX28_ADDRESS and CUPS_SERVER set); everything ends
//       with PROGRAM (exit 0 when it exited with 0, else 1). Exits 77 with "SKIP:" where
//       namespaces are not permitted.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/NetNamespace.h"
#include "support/PrivateCups.h"
#include "system/Documents.h"
#include "system/Fixture.h"

using namespace systemfix;

namespace {

int Usage(const char* why)
{
    std::fprintf(stderr, "dyx_fixture: %s\n", why);
    return 2;
}

// Ctrl-C reaches the program (the handler goes with exec) and only wakes the fixture, which
// ends after it.
void Wake(int) {}

}  // namespace

int main(int argc, char** argv)
{
    FixtureOptions options;
    bool ownNamespace = false;
    std::string documents;
    std::vector<std::string> program;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--embedded")
            options.host = false;
        else if (a == "--dut" && i + 1 < argc) {
            if (!ParseDutStart(argv[++i], options.dutStart))
                return Usage("--dut takes bootloader, old or current");
        } else if (a == "--time" && i + 1 < argc)
            options.sharedTime = argv[++i];
        else if (a == "--board-link" && i + 1 < argc)
            options.boardLink = argv[++i];
        else if (a == "--own-namespace")
            ownNamespace = true;
        else if (a == "--documents" && i + 1 < argc)
            documents = argv[++i];
        else if (a == "--") {
            program.assign(argv + i + 1, argv + argc);
            break;
        } else
            return Usage(("unknown argument " + a).c_str());
    }
    if (ownNamespace && (documents.empty() || program.empty()))
        return Usage("--own-namespace needs --documents DIR and -- PROGRAM");

    if (ownNamespace) {
        if (const int code = rawnet::Prepare(VethPairs(), kGnIf))
            return code;
    }
    try {
        Fixture fixture(options);
        if (!ownNamespace) {
            std::cout << "READY board=" << fixture.BoardPort() << " mx28=" << fixture.Mx28Address() << std::endl;
            std::string line;
            while (std::getline(std::cin, line) && line != "quit") {
                try {
                    std::cout << fixture.Answer(line) << std::endl;
                } catch (const std::exception& e) {
                    std::cout << "ERR " << e.what() << std::endl;
                }
            }
            return 0;
        }

        // A label queue of our own where CUPS can run here.
        printfix::PrivateCups cups;
        DocumentsOptions d;
        d.root = documents;
        d.host = options.host;
        d.boardPort = fixture.BoardPort();
        std::string reason;
        if (cups.Start(reason) && cups.AddRawQueue("DutLabel", reason)) {
            ::setenv("CUPS_SERVER", cups.Socket().c_str(), 1);
            d.printerName = "DutLabel";
            std::printf("Labels: each printed label is written to %s\n", cups.OutputFile().c_str());
        } else {
            std::printf("No label printer: %s\n", reason.c_str());
        }
        const Documents docs = BuildDocuments(d);
        ::setenv("DYX_MX28_ADDRESS", fixture.Mx28Address().c_str(), 1);
        std::printf("Fixture: %s mode, DUT %s, documents in %s, package \"%s\"\n", options.host ? "HOST" : "EMBEDDED",
                    DutStartName(options.dutStart), docs.root.c_str(), docs.linePackageName.c_str());
        std::fflush(stdout);
        ::signal(SIGINT, Wake);
        const rawnet::NetSetupResult ran = rawnet::RunProgram(program);
        if (!ran.ok)
            std::fprintf(stderr, "dyx_fixture: %s\n", ran.reason.c_str());
        return ran.ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL: %s\n", e.what());
        return 1;
    }
}
