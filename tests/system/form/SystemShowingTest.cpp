// The station at work as scripts/try-station.sh shows it where there is no display: the fixture
// program in its own namespaces with the operator program (dyx_operator) at the station window
// offscreen, started as the script starts them, for one whole cycle of the emulated DUT in real
// time. What the terminal shows is held to what the window showed: the verdict, each line of
// its status list, the result log's entries of the cycle, and the picture of the window.
// Skipped where the fixture may not make its namespaces.

#include <gtest/gtest.h>

#include <QApplication>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "system/form/FormStation.h"
#include "platform/files/RuntimeFolder.h"

using namespace systemfix;

namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it.
class Folder {
public:
    Folder()
    {
        char pattern[] = "/tmp/dyx-showing-test-XXXXXX";
        if (::mkdtemp(pattern))
            m_Path = pattern;
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(m_Path, ec);
    }
    const fs::path& Path() const { return m_Path; }

private:
    fs::path m_Path;
};

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What a command printed on its standard output and error, and its exit status.
struct Ran {
    std::string text;
    int status = -1;
};

Ran RunCommand(const std::string& command)
{
    Ran ran;
    FILE* out = ::popen((command + " 2>&1").c_str(), "r");
    if (!out)
        return ran;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
        ran.text.append(chunk, n);
    ran.status = ::pclose(out);
    return ran;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

// The lines between the one that is `first` and the next that starts with `until`.
std::vector<std::string> Between(const std::vector<std::string>& lines, const std::string& first,
                                 const std::string& until)
{
    auto from = std::find(lines.begin(), lines.end(), first);
    if (from == lines.end())
        return {};
    auto to = std::find_if(from + 1, lines.end(), [&](const std::string& l) { return l.starts_with(until); });
    return {from + 1, to};
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PNG's width and height from its header; none for another file.
std::optional<std::pair<int, int>> PngSize(const std::string& bytes)
{
    static const std::string kSignature = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 24 || bytes.compare(0, 8, kSignature) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    const auto at = [&](std::size_t i) {
        return static_cast<int>((static_cast<unsigned char>(bytes[i]) << 24) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]));
    };
    return std::pair{at(16), at(20)};
}

// The size of the station's window on documents made as the fixture makes them, opened here
// as the dyx program opens it.
std::optional<std::pair<int, int>> StationWindowSize(const fs::path& folder)
{
    DocumentsOptions d;
    d.root = (folder / "documents").string();
    d.boardPort = "/dev/null";
    BuildDocuments(d);
    testclock::FakeClock clock;
    FormStation station(clock, (folder / "profile").string());
    if (!station.Start())
        return std::nullopt;
    // The form sizes its frame once it has been drawn.
    const QSize first = station.Frame().size();
    uitest::WaitUntil([&] { return station.Frame().size() != first; });
    const QSize size = station.Frame().size();
    station.Close();
    ::unsetenv("DYX_DOCUMENTS");
    return std::pair{size.width(), size.height()};
}

constexpr const char* kPassVerdict = "Result: PASS Testing Complete";

TEST(Showing, OneWholeCyclePrintsWhatTheWindowShowsAndEndsWithThePassAndThePicture)
{
    Folder folder;
    ASSERT_FALSE(folder.Path().empty());
    const fs::path documents = folder.Path() / "documents";
    const fs::path out = folder.Path() / "out";
    fs::create_directory(documents);
    // As on a machine without a display or a desktop session.
    const Ran ran = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR " +
                        Quoted(DYX_FIXTURE_PROGRAM) + " --own-namespace --documents " + Quoted(documents.string()) +
                        " -- " + Quoted(DYX_OPERATOR_PROGRAM) + " --out " + Quoted(out.string()) + " --cycles 1");
    if (ran.text.find("SKIP:") != std::string::npos)
        GTEST_SKIP() << ran.text;
    ASSERT_TRUE(WIFEXITED(ran.status)) << ran.text;
    EXPECT_EQ(WEXITSTATUS(ran.status), 0) << ran.text;
    const std::vector<std::string> lines = Lines(ran.text);

    // Every line of the status list as the window had it at the end, printed as it came, in
    // its order; the verdict last.
    const std::vector<std::string> printed =
        Between(lines, "The operator presses START (cycle 1 of 1). The window's status list:", "Cycle 1: ");
    std::vector<std::string> shown;
    for (const std::string& line : Lines(ReadFile(out / "status.txt")))
        shown.push_back("  " + line);
    ASSERT_GT(shown.size(), 5u) << ran.text;
    EXPECT_EQ(printed, shown) << ran.text;
    EXPECT_EQ(shown.back(), std::string("  ") + kPassVerdict);
    const std::string personalised = "  The DUT was Successfully Personalized with MAC Address : ";
    const auto mac = std::find_if(shown.begin(), shown.end(), [&](const std::string& l) { return l.starts_with(personalised); });
    ASSERT_NE(mac, shown.end()) << ran.text;

    // The verdict, and the result log's entries of the cycle: its PASS and the new MAC the
    // personalisation logged; the copy left beside the picture holds them.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "1 of 1 cycle passed."), lines.end()) << ran.text;
    std::string entries;
    for (const std::string& l : Between(lines, "Cycle 1: PASS. The result log's entries of this cycle:", "The window "))
        entries += l + "\n";
    EXPECT_NE(entries.find("<TestResult>PASS</TestResult>"), std::string::npos) << entries;
    std::string logged = mac->substr(personalised.size());
    std::transform(logged.begin(), logged.end(), logged.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(entries.find("<PostDevicePersonalizationParameters"), std::string::npos) << entries;
    EXPECT_NE(entries.find("<DutMacAddress>" + logged + "</DutMacAddress>"), std::string::npos) << entries;
    const std::string log = ReadFile(out / kResultLogName);
    EXPECT_NE(log.find("<TestResult>PASS</TestResult>"), std::string::npos) << log;
    EXPECT_NE(ran.text.find("The result log: " + (out / kResultLogName).string() + "\n"), std::string::npos);

    // The picture is the whole station window, as large as the station makes it.
    const fs::path picture = out / "window.png";
    const auto size = PngSize(ReadFile(picture));
    ASSERT_TRUE(size.has_value()) << picture;
    const auto window = StationWindowSize(folder.Path() / "here");
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(*size, *window);
    EXPECT_NE(ran.text.find("The window at the end (" + std::to_string(size->first) + " x " +
                            std::to_string(size->second) + " pixels): " + picture.string() + "\n"),
              std::string::npos)
        << ran.text;

    // Nothing said that is not so here: no word of copying the run's own line key to a line's
    // stations, no runtime folder Qt had to choose, no size hints of a window system.
    for (const char* untrue : {"Copy it to every station", "XDG_RUNTIME_DIR", "propagateSizeHints"})
        EXPECT_EQ(ran.text.find(untrue), std::string::npos) << untrue << "\n" << ran.text;
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 0);
    (void)platform::ProvideRuntimeFolder();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
