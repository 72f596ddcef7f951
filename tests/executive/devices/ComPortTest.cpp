/*
 * Runs CComPort against the pseudo-terminal of a BoardEmulator, covering opening, reading,
 * writing, time limits and a line that goes away, then checks BuildComPortTermios on bare structs
 * and on a live line. Port and test meet at one terminal: the port opens it by SlaveName, while
 * the test looks at it through SlaveFd. Read and Write return 0 or an error code and Read hands
 * its count back separately, so an idle line and a dead one can be told apart. Open returns a bool
 * instead and leaves the reason in GetOpenError and GetOpenErrno.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "emulator/BoardEmulator.h"
#include "platform/peripherals/ComPort.h"

using emulator::BoardEmulator;

namespace {

// The board's line: 9600 baud, odd parity, one stop bit, 8 data bits.
CComPort BoardPort(const std::string& name) { return CComPort(name, 9600, 1, 0, 8); }

class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp needs the six trailing X characters and replaces them in place, so after the
        // call the pattern itself holds the name of the new folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "dyx-serial-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_Path = pattern;
    }
    ~TempFolder() { std::filesystem::remove_all(m_Path); }
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

// Asks the terminal for its exclusive flag, which belongs to the device and not to one descriptor,
// so the board's descriptor shows what the port has set. A failed query also gives false.
bool IsExclusive(int fd)
{
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

}  // namespace

TEST(ComPort, RefusesEverythingButAFreeSerialPortAndNamesWhy)
{
    TempFolder folder;
    const std::string file = (folder.Path() / "plain").string();
    // The temporary stream closes at the end of this statement, so all 10 bytes are on disk before
    // a port is pointed at the file.
    std::ofstream(file) << "not a port";
    const std::string fifo = (folder.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    BoardEmulator board;
    // The owner stays open through the whole table. That is what makes the row with the board's
    // own name a refusal.
    CComPort owner = BoardPort(board.SlaveName());
    ASSERT_TRUE(owner.Open()) << owner.GetOpenError();

    struct Row {
        std::string name;
        std::string reason;
    };
    const Row rows[] = {
        {file, "a regular file"},
        {fifo, "a FIFO"},
        {folder.Path().string(), "a folder"},
        {(folder.Path() / "missing").string(), "No such file"},
        {"/dev/null", "not a serial port"},
        {board.SlaveName(), "in use by another program"},
        {"", "No serial port"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CComPort port = BoardPort(row.name);
        EXPECT_FALSE(port.Open());
        EXPECT_FALSE(port.IsOpen());
        EXPECT_NE(port.GetOpenError().find(row.reason), std::string::npos) << port.GetOpenError();
        EXPECT_NE(port.GetOpenError().find(row.name), std::string::npos) << port.GetOpenError();
        EXPECT_NE(port.GetOpenErrno(), 0);
        // A nonzero start value shows that a failing Read still sets the count to 0 and does not
        // leave the caller's old number in place.
        std::uint32_t count = 7;
        char byte = 0;
        EXPECT_EQ(port.Write("AR\r", 3), static_cast<std::uint32_t>(EBADF));
        EXPECT_EQ(port.Read(&byte, 1, &count), static_cast<std::uint32_t>(EBADF));
        EXPECT_EQ(count, 0u);
    }
    // The FIFO and the file were never written.
    EXPECT_EQ(std::filesystem::file_size(file), 10u);

    // The refused second opener left the owner's port exclusive and working.
    EXPECT_TRUE(IsExclusive(board.SlaveFd()));
    // The carriage return ends the command on the wire; the board reports the command without it.
    EXPECT_EQ(owner.Write("AR\r", 3), 0u);
    ASSERT_TRUE(board.WaitForCommands(1));
    EXPECT_EQ(board.Commands(), std::vector<std::string>{"AR"});

    // Once closed, the port is free again and may be opened anew.
    owner.Close();
    // Close must drop the exclusive flag as well as the descriptor. The board keeps its own
    // descriptor on the terminal, so the flag would otherwise still be seen here.
    EXPECT_FALSE(owner.IsOpen());
    EXPECT_FALSE(IsExclusive(board.SlaveFd()));
    CComPort next = BoardPort(board.SlaveName());
    EXPECT_TRUE(next.Open()) << next.GetOpenError();
    // The second port has to let go first, or the owner's new Open would be refused as in use.
    next.Close();
    EXPECT_TRUE(owner.Open()) << owner.GetOpenError();
    // Open on a port that is already open succeeds and keeps it open; it must not trip over the
    // port's own exclusive flag.
    EXPECT_TRUE(owner.Open());
    EXPECT_TRUE(owner.IsOpen());
}

TEST(ComPort, CloseOfAPortNeverOpenedDoesNothing)
{
    // The constructor only takes the settings. The unsuitable name does no harm here because
    // nothing is opened until Open is called.
    CComPort port = BoardPort("/dev/null");
    port.Close();
    port.Purge();
    port.DiscardInput();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Drain(), static_cast<std::uint32_t>(EBADF));
}

TEST(ComPort, ReadTakesWhatHasArrivedWithoutWaiting)
{
    BoardEmulator board;
    CComPort port = BoardPort(board.SlaveName());
    // Waiting for the read limit would make this test take a minute.
    port.SetTimeLimits(4000, 60000);
    ASSERT_TRUE(port.Open()) << port.GetOpenError();

    char buffer[16] = {};
    // On an idle line Read succeeds with a count of 0, so the marker 99 has to be overwritten.
    std::uint32_t count = 99;
    EXPECT_EQ(port.Read(buffer, sizeof buffer, &count), 0u);
    EXPECT_EQ(count, 0u);

    ASSERT_EQ(port.Write("BR\r", 3), 0u);
    ASSERT_TRUE(board.WaitForCommands(1));
    // WaitForCommands only tells that the command reached the board. The reply is 7 bytes long,
    // and reading before all of them are pending could return a shorter piece and break the exact
    // splits below.
    while (board.PendingForStation() < 7)
        ::usleep(1000);
    // Never more than asked for; the rest stays for the next read.
    EXPECT_EQ(port.Read(buffer, 4, &count), 0u);
    EXPECT_EQ(std::string(buffer, count), "B000");
    EXPECT_EQ(port.Read(buffer, sizeof buffer, &count), 0u);
    EXPECT_EQ(std::string(buffer, count), "00\r");
    // The count pointer may be null, and a read of 0 bytes is a success, not an error.
    EXPECT_EQ(port.Read(buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(port.Read(buffer, 0, &count), 0u);
    EXPECT_EQ(count, 0u);
}

TEST(ComPort, LongWritesFinishAndAStuckLineTimesOut)
{
    BoardEmulator board;
    CComPort port = BoardPort(board.SlaveName());
    // The first limit is for writing and the second for reading, both in milliseconds.
    port.SetTimeLimits(10000, 6000);
    ASSERT_TRUE(port.Open()) << port.GetOpenError();

    // Far more than the line buffers take at once: the write goes on until all is out.
    std::string many;
    const std::size_t commands = 25000;
    for (std::size_t i = 0; i < commands; ++i)
        many += i % 2 ? "AW10101\r" : "CW01010\r";
    // 25000 commands of 8 bytes make 200000 bytes. The board has to empty the line while Write is
    // still running, and one call must carry everything within the 10 second limit.
    ASSERT_EQ(port.Write(many.data(), static_cast<std::uint32_t>(many.size())), 0u);
    ASSERT_TRUE(board.WaitForBytes(many.size(), std::chrono::seconds(20)));
    // An exact count together with no faults shows that no bytes were lost or doubled where the
    // long write was split.
    EXPECT_EQ(board.Commands().size(), commands);
    EXPECT_TRUE(board.Faults().empty());

    // A board that takes nothing: the write gives up at its limit.
    board.SetPaused(true);
    port.SetTimeLimits(50, 6000);
    // One mebibyte is more than the terminal's buffers hold, so with the board paused the write is
    // sure to get stuck. A small block could fit in the buffers and succeed without a reader.
    const std::string block(1 << 20, '\r');
    EXPECT_EQ(port.Write(block.data(), static_cast<std::uint32_t>(block.size())), CComPort::kTimedOut);
    EXPECT_EQ(port.GetWriteLimitMs(), 50u);
}

TEST(ComPort, AnUnpluggedLineFailsReadsAndWrites)
{
    BoardEmulator board;
    CComPort port = BoardPort(board.SlaveName());
    ASSERT_TRUE(port.Open()) << port.GetOpenError();
    board.Unplug();
    char byte = 0;
    std::uint32_t count = 9;
    // An idle line gives 0 with a count of 0. A lost line has the same count, so only the EIO
    // result tells the caller that the board is gone.
    EXPECT_EQ(port.Read(&byte, 1, &count), static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port.Write("BR\r", 3), static_cast<std::uint32_t>(EIO));
    // Close has to work on a dead line too and leave the port marked as closed.
    port.Close();
    EXPECT_FALSE(port.IsOpen());
}

TEST(ComPortTermios, BuildsTheRawLineFromTheSettings)
{
    struct Row {
        std::uint32_t baud;
        std::uint8_t parity;
        std::uint8_t stopBits;
        std::uint8_t byteSize;
        speed_t speed;
        tcflag_t cflag;  // size, parity and stop bits
    };
    // The flags show the codes: parity 0 is none, 1 odd, 2 even, 3 mark and 4 space; stop bits 0
    // means one and 2 means two. Mark and space are the odd and even flags with CMSPAR added.
    const Row rows[] = {
        {9600, 1, 0, 8, B9600, CS8 | PARENB | PARODD},
        {9600, 0, 0, 8, B9600, CS8},
        {115200, 2, 0, 8, B115200, CS8 | PARENB},
        {19200, 0, 2, 7, B19200, CS7 | CSTOPB},
        {1200, 3, 0, 6, B1200, CS6 | PARENB | PARODD | CMSPAR},
        {300, 4, 2, 5, B300, CS5 | PARENB | CMSPAR | CSTOPB},
    };
    // Comparing under this mask also catches leftovers. CS5 is zero, so the 300 baud row passes
    // only if the builder clears both size bits that were set beforehand.
    const tcflag_t lineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.baud);
        // Start from a line with everything switched on: the builder must clear, not only set.
        termios t{};
        t.c_iflag = ~tcflag_t{0};
        t.c_oflag = ~tcflag_t{0};
        t.c_lflag = ~tcflag_t{0};
        // The speed bits start clear, so the speeds read back below can only come from the
        // builder.
        t.c_cflag = ~tcflag_t{0} & ~static_cast<tcflag_t>(CBAUD | CBAUDEX);
        for (cc_t& c : t.c_cc)
            c = 1;
        std::string why;
        ASSERT_TRUE(BuildComPortTermios(row.baud, row.parity, row.stopBits, row.byteSize, t, why)) << why;
        EXPECT_EQ(cfgetispeed(&t), row.speed);
        EXPECT_EQ(cfgetospeed(&t), row.speed);
        EXPECT_EQ(t.c_cflag & lineBits, row.cflag);
        // CLOCAL ignores the modem control lines and CREAD turns the receiver on; without CREAD no
        // reply would arrive.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), 0u);
        // Input must pass through byte for byte. With ICRNL, for example, the carriage return that
        // ends a reply would arrive as a newline.
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK | IGNPAR | ICRNL | INLCR | IGNCR
                               | BRKINT | IGNBRK),
                  0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // ICANON would hold replies back until a line end the terminal knows, and ECHO would send
        // the board's replies back to it.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        // VMIN and VTIME both 0 make a read return at once with whatever is there, which the test
        // of reading without waiting depends on.
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        EXPECT_EQ(t.c_cc[VSTART], 0);
        EXPECT_EQ(t.c_cc[VSTOP], 0);
    }

    struct Refused {
        std::uint32_t baud;
        std::uint8_t parity;
        std::uint8_t stopBits;
        std::uint8_t byteSize;
        const char* reason;
    };
    // The data sizes 4 and 9 lie just outside the accepted range of 5 to 8. Stop-bit code 1 is
    // refused although its neighbours 0 and 2 are taken.
    const Refused refused[] = {
        {12345, 1, 0, 8, "baud rate 12345"}, {0, 1, 0, 8, "baud rate 0"},
        {9600, 5, 0, 8, "parity code 5"},    {9600, 1, 1, 8, "stop-bit code 1"},
        {9600, 1, 3, 8, "stop-bit code 3"},  {9600, 1, 0, 4, "4 data bits"},
        {9600, 1, 0, 9, "9 data bits"},
    };
    for (const Refused& row : refused) {
        SCOPED_TRACE(row.reason);
        termios t{};
        // CS7 serves as a marker: a refused setting must leave the caller's struct as it was, not
        // half changed.
        t.c_cflag = CS7;
        std::string why;
        EXPECT_FALSE(BuildComPortTermios(row.baud, row.parity, row.stopBits, row.byteSize, t, why));
        EXPECT_NE(why.find(row.reason), std::string::npos) << why;
        EXPECT_EQ(t.c_cflag, static_cast<tcflag_t>(CS7));
    }
}

TEST(ComPortTermios, AnOpenPortRunsTheBuiltLineExceptWhatAPseudoTerminalDrops)
{
    BoardEmulator board;
    termios before{};
    ASSERT_EQ(::tcgetattr(board.SlaveFd(), &before), 0);
    // The builder edits an existing struct, so bits it does not manage come from the line. The
    // copy must therefore be taken before Open for both sides to start from the same settings.
    termios expected = before;
    std::string why;
    ASSERT_TRUE(BuildComPortTermios(9600, 1, 0, 8, expected, why)) << why;

    CComPort port = BoardPort(board.SlaveName());
    ASSERT_TRUE(port.Open()) << port.GetOpenError();
    termios live{};
    ASSERT_EQ(::tcgetattr(board.SlaveFd(), &live), 0);
    // A pseudo-terminal has no parity: it clears PARENB and keeps everything else.
    EXPECT_EQ(live.c_cflag, expected.c_cflag & ~static_cast<tcflag_t>(PARENB));
    EXPECT_EQ(live.c_iflag, expected.c_iflag);
    EXPECT_EQ(live.c_oflag, expected.c_oflag);
    EXPECT_EQ(live.c_lflag, expected.c_lflag);
    EXPECT_EQ(cfgetospeed(&live), static_cast<speed_t>(B9600));
    EXPECT_EQ(live.c_cc[VMIN], 0);
    EXPECT_EQ(live.c_cc[VTIME], 0);

    // A setting the port cannot take refuses the open and leaves the port free.
    CComPort odd(board.SlaveName(), 9600, 1, 1, 8);
    // The port has to be closed before the odd one tries, or the refusal would be about a port in
    // use and not about the stop-bit code.
    port.Close();
    EXPECT_FALSE(odd.Open());
    EXPECT_NE(odd.GetOpenError().find("stop-bit code 1"), std::string::npos) << odd.GetOpenError();
    EXPECT_FALSE(IsExclusive(board.SlaveFd()));
    EXPECT_TRUE(port.Open()) << port.GetOpenError();
}
