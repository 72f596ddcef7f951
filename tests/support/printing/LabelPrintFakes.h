/*
 * Lets label printing code run against objects a test can steer and inspect. The printer and the
 * owner each keep their state behind a mutex of their own, so one thread can print or report while
 * another changes settings, waits or reads results. Recorded state only grows: the Wait calls
 * block until a total is reached and return false if kPatience runs out first, while the list
 * getters hand out copies. The folder and file helpers deal in raw bytes and share no state with
 * the two fakes.
 */
#pragma once
// Stand-ins for the label printing module's surroundings: a printer that records every job
// (and can hold one in flight), an owner with settable label settings that records failure
// reports, and a scratch folder of the test's own.

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Dyx/executive/ports/PrintingOwner.h"
#include "platform/peripherals/LabelPrinter.h"

namespace printfix {

// Long enough for any machine; only reached when something is broken.
inline constexpr std::chrono::seconds kPatience{20};

// A call to PrintRaw passes three points in order: it is counted as entered, it waits out any
// hold, and only then is it judged and perhaps recorded. A refused job therefore raises Entered
// but never appears in Jobs.
class RecordingLabelPrinter final : public platform::ILabelPrinter {
public:
    struct Job {
        std::string m_Printer;
        std::string m_JobName;
        std::string m_Data;
    };

    explicit RecordingLabelPrinter(std::set<std::string> printers) : m_Printers(std::move(printers)) {}

    // The wait gives up the mutex, so a test can still call the other methods while a job is held.
    // It has no time limit, so a test that calls Hold must also call Release or the printing
    // thread stays here.
    platform::LabelPrintResult PrintRaw(const std::string& printer, const std::string& jobName,
                                        std::string_view data) override
    {
        std::unique_lock lock(m_Mutex);
        // Counted before the hold, so WaitEntered(1) followed by Release catches a job that is
        // truly in flight.
        ++m_Entered;
        m_Changed.notify_all();
        m_Changed.wait(lock, [&] { return !m_Hold; });
        // Judged after the hold: RefuseJobs called while a job is held makes that same job fail
        // once released.
        if (!m_Printers.count(printer))
            return platform::LabelPrintResult{false, "no such printer"};
        if (m_Refusing.count(printer))
            return platform::LabelPrintResult{false, "the printer is not accepting jobs"};
        // The view is copied into a string of its own, as the caller's buffer need not outlive the
        // call.
        m_Jobs.push_back(Job{printer, jobName, std::string(data)});
        m_Changed.notify_all();
        return platform::LabelPrintResult{true, {}};
    }

    // A queue it has answers unless it was refused (RefuseJobs); every question is counted.
    platform::LabelPrintResult CheckQueue(const std::string& printer) override
    {
        std::lock_guard lock(m_Mutex);
        // Counted before the answer is chosen, so failed checks count too. Hold does not delay a
        // check, and a check does not add to Entered.
        ++m_Checks;
        if (!m_Printers.count(printer))
            return platform::LabelPrintResult{false, "no such printer"};
        if (m_Refusing.count(printer))
            return platform::LabelPrintResult{false, "the printer is not accepting jobs"};
        return platform::LabelPrintResult{true, {}};
    }
    // Affects later decisions only; jobs already recorded stay. A name outside the constructor's
    // set still gets "no such printer", as that is tested first.
    void RefuseJobs(const std::string& printer)
    {
        std::lock_guard lock(m_Mutex);
        m_Refusing.insert(printer);
    }
    void AcceptJobs(const std::string& printer)
    {
        std::lock_guard lock(m_Mutex);
        m_Refusing.erase(printer);
    }
    std::size_t Checks() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Checks;
    }

    // While held, a job waits inside PrintRaw until Release.
    void Hold()
    {
        std::lock_guard lock(m_Mutex);
        m_Hold = true;
    }
    void Release()
    {
        std::lock_guard lock(m_Mutex);
        m_Hold = false;
        // Wakes every waiter, because held jobs and the Wait calls share one condition variable
        // and each rechecks its own condition.
        m_Changed.notify_all();
    }
    // `count` is a total since construction, not since this call: after two jobs, WaitEntered(2)
    // returns at once and WaitEntered(3) waits for another.
    bool WaitEntered(std::size_t count)
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, kPatience, [&] { return m_Entered >= count; });
    }
    // Counts accepted jobs only, so waiting here for a refused one ends in false after kPatience.
    bool WaitJobs(std::size_t count)
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, kPatience, [&] { return m_Jobs.size() >= count; });
    }
    std::vector<Job> Jobs() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Jobs;
    }
    std::size_t Entered() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Entered;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::set<std::string> m_Printers;
    std::set<std::string> m_Refusing;
    std::size_t m_Checks = 0;
    std::vector<Job> m_Jobs;
    std::size_t m_Entered = 0;
    bool m_Hold = false;
};

// Settings are read afresh at each getter call, so SetPrinter changes what the next call sees but
// not a string already returned.
class FakePrintingOwner final : public IPrintingOwner {
public:
    struct Failure {
        std::string m_Printer;
        std::string m_Reason;
    };

    FakePrintingOwner(std::string printer, std::string templateFile, std::string tag1 = {}, std::string tag2 = {})
        : m_Printer(std::move(printer)), m_TemplateFile(std::move(templateFile)), m_Tag1(std::move(tag1)),
          m_Tag2(std::move(tag2))
    {
    }

    std::string get_PrinterName() const override { return Get(m_Printer); }
    std::string get_PrintTemplateFile() const override { return Get(m_TemplateFile); }
    std::string get_CustomTag1() const override { return Get(m_Tag1); }
    std::string get_CustomTag2() const override { return Get(m_Tag2); }

    void ReportPrintFailure(const std::string& printerName, const std::string& reason) override
    {
        // Stored and announced under the lock, so a thread in WaitFailures cannot miss the report
        // between its check and its sleep.
        std::lock_guard lock(m_Mutex);
        m_Failures.push_back(Failure{printerName, reason});
        m_Changed.notify_all();
    }

    void SetPrinter(std::string name) { Set(m_Printer, std::move(name)); }
    void SetTags(std::string tag1, std::string tag2)
    {
        Set(m_Tag1, std::move(tag1));
        Set(m_Tag2, std::move(tag2));
    }

    bool WaitFailures(std::size_t count)
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, kPatience, [&] { return m_Failures.size() >= count; });
    }
    std::vector<Failure> Failures() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Failures;
    }

private:
    // Taking the field by reference reads nothing yet; the copy is made under the lock, which is
    // why the getters pass the member itself.
    std::string Get(const std::string& field) const
    {
        std::lock_guard lock(m_Mutex);
        return field;
    }
    void Set(std::string& field, std::string value)
    {
        std::lock_guard lock(m_Mutex);
        field = std::move(value);
    }

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::string m_Printer;
    std::string m_TemplateFile;
    std::string m_Tag1;
    std::string m_Tag2;
    std::vector<Failure> m_Failures;
};

// A fresh folder (mkdtemp, mode 0700) in `parent`, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const char* prefix = "dyx-print-",
                        const std::filesystem::path& parent = std::filesystem::temp_directory_path())
    {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
        // and holds the real path afterwards.
        std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        m_Path = pattern;
    }
    ~TempFolder()
    {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    // A copy would remove the folder while the other object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }

    // Replaces an existing file of that name and returns the full path.
    std::string Write(const std::string& name, std::string_view bytes) const
    {
        const auto path = m_Path / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the check, so an error that shows only when buffered bytes are flushed
        // also throws.
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
        return path.string();
    }

private:
    std::filesystem::path m_Path;
};

// A file that is missing or cannot be opened gives an empty string, not an error.
inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace printfix
