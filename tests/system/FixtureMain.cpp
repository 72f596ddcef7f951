// dyx_fixture: the emulated fixture of a system run.
//
//   dyx_fixture [--embedded] [--dut bootloader|old|current] [--time FILE] [--board-link PATH]
//       In the caller's network namespace (the veth pairs made): prints
//       "READY board=<pty> mx28=<address>" and then answers one line per command read from
//       stdin (Fixture::Answer) until "quit" or the end of stdin.
//
//   dyx_fixture --own-namespace --documents DIR [--embedded] [--dut ...] -- PROGRAM ARGS...
//       Makes the network namespace and the pairs itself (its loopback up, for the switch
//       board), and a PID namespace with a /proc of its own in which it writes the documents
//       folder DIR for the fixture, starts a private CUPS with a label queue where it can (its
//       folder, with the labels it spools, in DIR/fixture-printer) and runs PROGRAM (DYX_DOCUMENTS,
//       DYX_MX28_ADDRESS and CUPS_SERVER set). Everything ends with PROGRAM: exit 0 when it
//       exited with 0, else 1. SIGTERM, SIGINT or SIGHUP to the fixture, or the end of its
//       parent, end PROGRAM and the rest (exit 128 + the signal); a fixture that is killed takes
//       the namespace with it, and leaves the printer's folder inside DIR. Exits 77 with "SKIP:"
//       where namespaces are not permitted.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/NetNamespace.h"
#include "support/PrivateCups.h"
#include "system/Documents.h"
#include "system/Fixture.h"
#include "system/PidNamespace.h"

using namespace systemfix;

namespace {

int Usage(const char* why)
{
    std::fprintf(stderr, "dyx_fixture: %s\n", why);
    return 2;
}

// The line in the PID namespace: the fixture, the label queue, the documents folder, PROGRAM.
int RunLine(const FixtureOptions& options, const std::string& documents, const std::filesystem::path& printer,
            const std::vector<std::string>& program)
{
    try {
        Fixture fixture(options);
        // A label queue of our own where CUPS can run here.
        printfix::PrivateCups cups(printer);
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
        if (AskedToEnd())
            return 1;
        std::string why;
        if (!RunSupervised(program, why)) {
            std::fprintf(stderr, "dyx_fixture: %s\n", why.c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL: %s\n", e.what());
        return 1;
    }
}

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

    EndWithTheParent();
    if (!ownNamespace) {
        try {
            Fixture fixture(options);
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
        } catch (const std::exception& e) {
            std::fprintf(stderr, "FAIL: %s\n", e.what());
            return 1;
        }
    }

    if (const int code = rawnet::Prepare(VethPairs(), kGnIf))
        return code;
    // The printer's folder goes inside the documents folder, which the caller removes: a
    // fixture killed before it could remove it leaves no spooled label elsewhere.
    const std::filesystem::path printer = std::filesystem::path(documents) / "fixture-printer";
    std::error_code ec;
    std::filesystem::create_directories(printer, ec);
    if (ec || ::chmod(printer.c_str(), 0700) != 0) {
        std::fprintf(stderr, "dyx_fixture: cannot make %s: %s\n", printer.c_str(),
                     ec ? ec.message().c_str() : std::strerror(errno));
        return 1;
    }
    std::string why;
    const int code =
        AskedToEnd() ? 1 : RunInOwnPidNamespace([&] { return RunLine(options, documents, printer, program); }, why);
    std::filesystem::remove_all(printer, ec);
    if (code < 0) {
        std::fprintf(stderr, "dyx_fixture: %s\n", why.c_str());
        return 1;
    }
    if (const int signo = AskedToEnd())
        return 128 + signo;
    return code;
}
