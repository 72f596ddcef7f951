/*
 * Exercises the switch-board client against emulated boards on sockets, and the reading of the
 * board address from text and from the environment. The protocol tests build an Mx28Board with
 * BoardAt, pass it to SwitchMx28, then compare the result and the reason text with what the
 * emulator recorded. The address tests go from the parser to the environment reader and end with
 * SetMx28HostInterface, which joins both halves. The environment belongs to the whole process, so
 * a test changes it through AddressSetting, whose destructor restores it.
 */
#include "Dyx/testing/switchboard/Mx28HostInterface.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/station/SwitchBoardEmulator.h"

namespace {

using namespace std::chrono_literals;
using switchboard::Reply;
using switchboard::SwitchBoardEmulator;

// Requests are compared whole with what the board received, so both line feeds are part of the
// check.
constexpr char kSpi[] = "spi\nmode\n";
constexpr char kUart[] = "uart\nmode\n";
constexpr char kDisable[] = "disable\nmode\n";

// Limits long enough that a board answering at once is never cut off, even in the
// sanitizer builds on a busy machine.
Mx28Board BoardAt(const platform::Ipv4Endpoint& address, std::chrono::milliseconds receiveLimit = 5s)
{
    Mx28Board board;
    board.address = address;
    // Stays at 5 s when a caller shortens the receive limit, so a short wait in such a test can
    // only come from receiving.
    board.connectLimit = 5s;
    board.receiveLimit = receiveLimit;
    return board;
}

// Sets DYX_MX28_ADDRESS (or unsets it for a null value) and puts the old value back.
class AddressSetting {
public:
    explicit AddressSetting(const char* value)
    {
        // The old text is copied before the change, because setenv and unsetenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(kMx28AddressVariable))
            m_Old = old;
        if (value)
            ::setenv(kMx28AddressVariable, value, 1);
        else
            ::unsetenv(kMx28AddressVariable);
    }
    ~AddressSetting()
    {
        if (m_Old)
            ::setenv(kMx28AddressVariable, m_Old->c_str(), 1);
        else
            ::unsetenv(kMx28AddressVariable);
    }

private:
    // Empty when the variable was unset. That differs from a variable set to empty text, which is
    // written back as such.
    std::optional<std::string> m_Old;
};

// One exchange: the mode asked for, how the board answers, the request it must have received and
// the value SwitchMx28 must return.
struct ProtocolRow {
    const char* what;
    std::int32_t mode;
    Reply reply;
    std::string answer;  // for Reply::Exactly
    const char* request;
    std::int32_t result;
};

TEST(Mx28HostInterface, EveryProtocolRowOneConnectionOneExchange)
{
    // Mode 1 asks for SPI, 2 for UART, and the other values tried, both ends of the range
    // included, for disable. An answer counts only when it is exact and arrives in one piece, so a
    // client that kept reading up to the line feed would fail the split rows. The strings holding
    // a zero byte are given their length: without the 5, "SPI\n\0" would end after four characters
    // and "\0SPI\n" would be empty.
    const ProtocolRow rows[] = {
        {"SPI confirmed", 1, Reply::Confirm, "", kSpi, 0},
        {"UART confirmed", 2, Reply::Confirm, "", kUart, 0},
        {"mode 0 disables", 0, Reply::Confirm, "", kDisable, 0},
        {"mode 3 disables", 3, Reply::Confirm, "", kDisable, 0},
        {"mode -1 disables", -1, Reply::Confirm, "", kDisable, 0},
        {"lowest mode disables", INT32_MIN, Reply::Confirm, "", kDisable, 0},
        {"highest mode disables", INT32_MAX, Reply::Confirm, "", kDisable, 0},
        {"SPI in lower case", 1, Reply::WrongCase, "", kSpi, -1},
        {"UART in lower case", 2, Reply::WrongCase, "", kUart, -1},
        {"DISABLED in lower case", 0, Reply::WrongCase, "", kDisable, -1},
        {"SPI with CR LF", 1, Reply::CarriageReturn, "", kSpi, -1},
        {"UART with CR LF", 2, Reply::CarriageReturn, "", kUart, -1},
        {"SPI answer split in two", 1, Reply::Split, "", kSpi, -1},
        {"DISABLED answer split in two", 3, Reply::Split, "", kDisable, -1},
        {"closed without answer", 1, Reply::CloseWithoutAnswer, "", kSpi, -1},
        {"SPI request, UART named", 1, Reply::Exactly, "UART\n", kSpi, -1},
        {"UART request, SPI named", 2, Reply::Exactly, "SPI\n", kUart, -1},
        {"disable request, SPI named", 0, Reply::Exactly, "SPI\n", kDisable, -1},
        {"SPI request, DISABLED named", 1, Reply::Exactly, "DISABLED\n", kSpi, -1},
        {"SPI then a zero byte", 1, Reply::Exactly, std::string("SPI\n\0", 5), kSpi, -1},
        {"SPI then more text", 1, Reply::Exactly, "SPI\nSPI\n", kSpi, -1},
        {"SPI without line feed", 1, Reply::Exactly, "SPI", kSpi, -1},
        {"zero byte before SPI", 1, Reply::Exactly, std::string("\0SPI\n", 5), kSpi, -1},
        {"answer longer than one receive", 1, Reply::Exactly, std::string(4000, 'S'), kSpi, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new board for every row, so its counts start from nothing.
        SwitchBoardEmulator board;
        if (row.reply == Reply::Exactly)
            board.SetAnswer(row.answer);
        else
            board.SetReply(row.reply);
        std::string why;
        EXPECT_EQ(SwitchMx28(BoardAt(board.Address()), row.mode, &why), row.result) << why;
        // Holds for failing rows too: a client that tried again after a wrong answer would show a
        // second connection or request.
        EXPECT_EQ(board.Connections(), 1u);
        EXPECT_EQ(board.Requests(), std::vector<std::string>{row.request});
        // The reason is filled exactly when the call fails.
        EXPECT_EQ(why.empty(), row.result == 0) << why;
    }
}

TEST(Mx28HostInterface, SilentBoardGivesUpAtTheReceiveLimit)
{
    // The board takes the request and keeps the connection open without a word: only the
    // receive limit can end the wait (a hang ends at the test's own time-out), and the reason
    // says it was the limit, not an error or a close.
    SwitchBoardEmulator board;
    board.SetReply(Reply::Silent);
    std::string why;
    EXPECT_EQ(SwitchMx28(BoardAt(board.Address(), 100ms), 2, &why), -1);
    EXPECT_EQ(why, "receiving: no answer within the time limit");
    // A result of -1 does not mean that the board got nothing: here the request arrived complete
    // before the wait ran out.
    EXPECT_EQ(board.Requests(), std::vector<std::string>{kUart});
}

TEST(Mx28HostInterface, AbsentOrUnreachableBoardGivesMinusOne)
{
    {
        switchboard::RefusingPort nobody;
        std::string why;
        EXPECT_EQ(SwitchMx28(BoardAt(nobody.Address()), 1, &why), -1);
        EXPECT_NE(why.find("connecting to 127.0.0.1:"), std::string::npos) << why;
        // The system's own wording is asked for at run time, since it differs between C libraries.
        EXPECT_NE(why.find(std::strerror(ECONNREFUSED)), std::string::npos) << why;
    }
    {
        // A listener that never takes the connection: only the connect limit can end the wait.
        switchboard::UnansweredPort busy;
        Mx28Board board = BoardAt(busy.Address());
        board.connectLimit = 100ms;
        std::string why;
        EXPECT_EQ(SwitchMx28(board, 1, &why), -1);
        EXPECT_NE(why.find("connecting to " + platform::FormatEndpoint(busy.Address())), std::string::npos) << why;
        // The receive limit ends its reason with the same words. Only the "connecting to" part
        // checked above tells which limit ran out.
        EXPECT_TRUE(why.ends_with(": no answer within the time limit")) << why;
    }
}

TEST(Mx28HostInterface, BoardClosingEarlyDoesNotEndTheProcess)
{
    // SIGPIPE keeps its default action here, which would end the test binary.
    ASSERT_NE(std::signal(SIGPIPE, SIG_DFL), SIG_ERR);
    SwitchBoardEmulator board;
    board.SetReply(Reply::ResetAtOnce);
    // The reset can overtake the client's send or follow it, so the call is repeated to give
    // different orders a chance. Whichever occurs, the result must be -1.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(SwitchMx28(BoardAt(board.Address()), 1), -1);

    // The client on its own, on a connection the board has closed: once the board's end
    // has answered a send with a reset, the next send fails with EPIPE, which without
    // MSG_NOSIGNAL raises SIGPIPE.
    board.SetReply(Reply::CloseWithoutAnswer);
    platform::CTcpClient client;
    ASSERT_TRUE(client.Connect(board.Address(), 5s)) << client.GetError();
    ASSERT_TRUE(client.Send(kSpi)) << client.GetError();
    // Empty text, as opposed to an empty optional, stands for the board's close. Waiting for it
    // here makes sure that the close has arrived before the sends below begin.
    EXPECT_EQ(client.Receive(16, 5s), std::optional<std::string>(""));
    bool sawBrokenPipe = false;
    // The first send after the close can still succeed, as the reset comes back only in reply to
    // it. A failure with another errno leaves the flag false and the loop tries again; with 1 ms
    // after a successful send, 5000 rounds leave ample time for the reset.
    for (int i = 0; i < 5000 && !sawBrokenPipe; ++i) {
        if (!client.Send(kSpi))
            sawBrokenPipe = client.GetErrno() == EPIPE;
        else
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(sawBrokenPipe) << client.GetError();
}

TEST(Mx28HostInterface, CallsFromTwoThreadsEachUseTheirOwnConnection)
{
    SwitchBoardEmulator board;
    const Mx28Board address = BoardAt(board.Address());
    constexpr int kCalls = 20;
    // One element per thread, so no lock is needed; they are read only after both joins.
    int failures[2] = {};
    std::thread gui([&] {
        for (int i = 0; i < kCalls; ++i)
            failures[0] += SwitchMx28(address, 1) != 0;
    });
    std::thread executive([&] {
        for (int i = 0; i < kCalls; ++i)
            failures[1] += SwitchMx28(address, 2) != 0;
    });
    gui.join();
    executive.join();
    EXPECT_EQ(failures[0] + failures[1], 0);
    // 40 connections for 40 calls: none is shared between the threads or kept for the next call.
    EXPECT_EQ(board.Connections(), 2u * kCalls);
}

struct AddressRow {
    const char* text;
    bool ok;
    platform::Ipv4Endpoint endpoint;
};

TEST(Mx28Address, ParseTable)
{
    // Without a port the address gets 4321. Octets run from 0 to 255 and ports from 1 to 65535,
    // neither with a sign or a leading zero, and the whole text must fit, so a trailing space or
    // line feed is refused. The port of twenty digits exceeds 64 bits and must be refused, not
    // wrapped into range.
    const AddressRow rows[] = {
        {"10.0.0.5", true, {{10, 0, 0, 5}, 4321}},
        {"10.0.0.5:80", true, {{10, 0, 0, 5}, 80}},
        {"0.0.0.0:1", true, {{0, 0, 0, 0}, 1}},
        {"255.255.255.255:65535", true, {{255, 255, 255, 255}, 65535}},
        {"192.168.1.28:4321", true, {{192, 168, 1, 28}, 4321}},
        {"", false, {}},
        {"10.0.0", false, {}},
        {"10.0.0.5.6", false, {}},
        {"10..0.5", false, {}},
        {".10.0.0.5", false, {}},
        {"10.0.0.5.", false, {}},
        {"256.0.0.1", false, {}},
        {"1000.0.0.1", false, {}},
        {"10.0.0.05", false, {}},  // a leading zero reads as octal elsewhere
        {"-1.0.0.1", false, {}},
        {"+1.0.0.1", false, {}},
        {"10.0.0.5:", false, {}},
        {"10.0.0.5:0", false, {}},
        {"10.0.0.5:65536", false, {}},
        {"10.0.0.5:99999999999999999999", false, {}},
        {"10.0.0.5:080", false, {}},
        {"10.0.0.5:+80", false, {}},
        {"10.0.0.5:80:1", false, {}},
        {":4321", false, {}},
        {" 10.0.0.5", false, {}},
        {"10.0.0.5 ", false, {}},
        {"10.0.0.5\n", false, {}},
        {"board.local", false, {}},
        {"0x0a.0.0.5", false, {}},
        {"::1", false, {}},
        {"[::1]:4321", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::string why;
        const auto endpoint = ParseMx28Address(row.text, why);
        // An assertion, because the endpoint is dereferenced below when the row expects one.
        ASSERT_EQ(endpoint.has_value(), row.ok) << why;
        if (row.ok) {
            EXPECT_EQ(*endpoint, row.endpoint);
            EXPECT_TRUE(why.empty());
        } else {
            // A refusal quotes the text unchanged; for the empty row that is a pair of quotation
            // marks with nothing between.
            EXPECT_NE(why.find(std::string("\"") + row.text + "\""), std::string::npos) << why;
        }
    }
}

TEST(Mx28Address, SettingFromTheEnvironment)
{
    struct Row {
        const char* value;  // null: unset
        bool ok;
        platform::Ipv4Endpoint endpoint;
    };
    // Unset and empty both mean the default address. A malformed value does not fall back to it
    // but fails, so a typing error cannot send requests to another board.
    const Row rows[] = {
        {nullptr, true, kMx28DefaultAddress},
        {"", true, kMx28DefaultAddress},
        {"10.1.2.3", true, {{10, 1, 2, 3}, 4321}},
        {"10.1.2.3:5000", true, {{10, 1, 2, 3}, 5000}},
        {"10.1.2", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value ? row.value : "(unset)");
        // Lives for one pass of the loop, so the former value is back before the next row sets its
        // own.
        AddressSetting setting(row.value);
        std::string why;
        const auto endpoint = ReadMx28Address(why);
        ASSERT_EQ(endpoint.has_value(), row.ok) << why;
        if (row.ok)
            EXPECT_EQ(*endpoint, row.endpoint);
        else
            EXPECT_NE(why.find(std::string(kMx28AddressVariable) + ": \"10.1.2\""), std::string::npos) << why;
    }
    EXPECT_EQ(kMx28DefaultAddress.port, 4321);
}

TEST(Mx28Address, TheStationsCallUsesTheSetting)
{
    SwitchBoardEmulator board;
    {
        // The joined text is a temporary that ends with this statement; setenv has made its own
        // copy by then.
        AddressSetting setting(("127.0.0.1:" + std::to_string(board.Port())).c_str());
        std::string why;
        EXPECT_EQ(SetMx28HostInterface(1, &why), 0) << why;
        EXPECT_EQ(SetMx28HostInterface(2), 0);
        EXPECT_EQ(board.Requests(), (std::vector<std::string>{kSpi, kUart}));
    }
    {
        // A malformed setting: -1 with the reason, and no connection anywhere.
        AddressSetting setting("127.0.0.1:port");
        std::string why;
        EXPECT_EQ(SetMx28HostInterface(1, &why), -1);
        EXPECT_NE(why.find("DYX_MX28_ADDRESS: \"127.0.0.1:port\""), std::string::npos) << why;
        // The board outlives both blocks, so the two connections of the first block are still
        // counted and a third would show here.
        EXPECT_EQ(board.Connections(), 2u);
    }
}

}  // namespace
