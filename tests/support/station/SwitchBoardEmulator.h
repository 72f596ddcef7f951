#pragma once
// A stand-in for the fixture's host-interface switch board: a TCP server on 127.0.0.1, on a
// port the kernel picks, serving one connection at a time on its own thread. It records the
// request of every connection and answers as the test scripts it.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/peripherals/TcpClient.h"

namespace switchboard {

enum class Reply {
    Confirm,             // the confirmation of the mode asked for ("SPI\n" to "spi\nmode\n")
    WrongCase,           // the same word in lower case
    CarriageReturn,      // the word ended by "\r\n"
    Split,               // the first half, the rest only after the station has closed
    CloseWithoutAnswer,  // reads the request and closes
    Silent,              // reads the request and never answers; waits for the station to close
    ResetAtOnce,         // resets the connection as soon as it is made, reading nothing
    Exactly,             // the bytes given to SetAnswer
};

// The confirmation a board gives to a well-formed request ("UNKNOWN\n" to anything else).
std::string ConfirmationOf(const std::string& request);

class SwitchBoardEmulator {
public:
    SwitchBoardEmulator();
    // Stops the thread and closes every socket.
    ~SwitchBoardEmulator();
    SwitchBoardEmulator(const SwitchBoardEmulator&) = delete;
    SwitchBoardEmulator& operator=(const SwitchBoardEmulator&) = delete;

    std::uint16_t Port() const { return m_Port; }
    platform::Ipv4Endpoint Address() const { return {{127, 0, 0, 1}, m_Port}; }

    void SetReply(Reply reply);
    // Answers exactly these bytes from now on.
    void SetAnswer(std::string bytes);

    // The request bytes of every connection served so far (empty for ResetAtOnce).
    std::vector<std::string> Requests() const;
    std::size_t Connections() const;

private:
    void Serve();
    void Handle(int connection);
    // Waits until the station closes its end (or the emulator stops).
    void AwaitClose(int connection) const;

    int m_Listener = -1;
    int m_StopRead = -1;
    int m_StopWrite = -1;
    std::uint16_t m_Port = 0;
    mutable std::mutex m_Lock;
    Reply m_Reply = Reply::Confirm;
    std::string m_Answer;
    std::vector<std::string> m_Requests;
    std::size_t m_Connections = 0;
    std::thread m_Thread;
};

// A loopback port that refuses connections: bound, never listening, so no one else takes it
// while the test runs.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    platform::Ipv4Endpoint Address() const { return {{127, 0, 0, 1}, m_Port}; }

private:
    int m_Fd = -1;
    std::uint16_t m_Port = 0;
};

// A loopback port whose listener never takes a connection: its queue is already full, so a
// connection attempt gets no reply until the caller gives up.
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    platform::Ipv4Endpoint Address() const { return {{127, 0, 0, 1}, m_Port}; }

private:
    int m_Listener = -1;
    int m_Filler = -1;
    std::uint16_t m_Port = 0;
};

}  // namespace switchboard
