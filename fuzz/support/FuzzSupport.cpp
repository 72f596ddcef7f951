/*
 * Prepares a fuzz process once and then serves its targets with files in a private folder. Setup
 * puts in a fatal-error sink that aborts and message boxes that answer themselves, then makes the
 * folder and keeps its path in g_Scratch. The file writer joins names to that path, so Setup has
 * to run before a file is written. g_Boxes counts the boxes as they are answered and is not reset
 * between inputs.
 */
#include "support/FuzzSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

#include "platform/dialogs/MessageBox.h"
#include "platform/system/Fatal.h"

namespace fuzz {
namespace {

// A fatal error ends a normal run with its exit code; here it aborts, so that the fuzzer
// records the input.
class AbortingSink final : public platform::IFatalErrorSink {
public:
    void Show(const std::string& caption, const std::string& message) override
    {
        std::fprintf(stderr, "fatal error reached: %s: %s\n", caption.c_str(), message.c_str());
        std::abort();
    }
};

std::atomic<std::size_t> g_Boxes{0};

class AnsweringBoxes final : public IMessageBoxes {
public:
    MessageAnswer Show(const MessageBoxRequest& request) override
    {
        g_Boxes.fetch_add(1);
        return AnswerWithoutOperator(request.m_Buttons);
    }
};

std::filesystem::path g_Scratch;

// Runs at a normal exit; std::abort skips it. Errors go to ec, because an exception leaving an
// exit handler would end the process.
void RemoveScratch()
{
    std::error_code ec;
    if (!g_Scratch.empty())
        std::filesystem::remove_all(g_Scratch, ec);
}

}  // namespace

void Setup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        platform::SetFatalErrorSink(std::make_shared<AbortingSink>());
        SetMessageBoxes(std::make_shared<AnsweringBoxes>());
        // Files are written and synced for every input: in memory where the machine allows.
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "dyx-fuzz-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
        // that ends in them.
        if (!::mkdtemp(pattern.data()))
            Fail("cannot make the scratch folder");
        g_Scratch = pattern;
        ::setenv("DYX_DOCUMENTS", g_Scratch.c_str(), 1);
        std::atexit(RemoveScratch);
    });
}

const std::filesystem::path& ScratchFolder() { return g_Scratch; }

std::filesystem::path WriteScratchFile(const std::string& name, std::span<const std::uint8_t> data)
{
    const std::filesystem::path path = g_Scratch / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so the test below also catches a write that fails only then.
    out.close();
    if (!out)
        Fail("cannot write the scratch file " + path.string());
    return path;
}

std::filesystem::path WriteScratchFile(const std::string& name, std::string_view text)
{
    return WriteScratchFile(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t MessageBoxCount() { return g_Boxes.load(); }

void Fail(const std::string& what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
