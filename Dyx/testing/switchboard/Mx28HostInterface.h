#pragma once
// The host-interface switch of the test fixture: a controller board (MX28 in the station's
// messages) that connects the DUT's host interface to SPI, to UART or to nothing, commanded
// over TCP with one request and one answer per connection.
//
// The board's address is a station setting read from the environment, DYX_MX28_ADDRESS =
// "a.b.c.d" or "a.b.c.d:port" (port 4321 when left out); unset or empty means the fixture's
// usual address, 192.168.1.28:4321.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/peripherals/TcpClient.h"

inline constexpr char kMx28AddressVariable[] = "DYX_MX28_ADDRESS";
inline constexpr std::uint16_t kMx28DefaultPort = 4321;
inline constexpr platform::Ipv4Endpoint kMx28DefaultAddress{{192, 168, 1, 28}, kMx28DefaultPort};
// The most one receive takes of the board's answer.
inline constexpr std::size_t kMx28MaxAnswer = 1023;

// Where the board is and how long the station waits for it. An absent board costs the
// caller at most the connect limit, a silent one the connect and receive limits.
struct Mx28Board {
    platform::Ipv4Endpoint address = kMx28DefaultAddress;
    std::chrono::milliseconds connectLimit{3000};
    std::chrono::milliseconds receiveLimit{3000};
};

// The request for a mode and the one answer that confirms it: 1 SPI, 2 UART, any other
// value disables the host interface.
struct Mx28Exchange {
    std::string_view request;
    std::string_view answer;
};
Mx28Exchange Mx28ExchangeFor(std::int32_t mode);

// True only when `received` is byte for byte the answer that confirms `mode`: nothing
// more (no zero byte, no carriage return), nothing less.
bool IsMx28Confirmation(std::int32_t mode, std::span<const std::uint8_t> received);
bool IsMx28Confirmation(std::int32_t mode, std::string_view received);

// "a.b.c.d" or "a.b.c.d:port", decimal, each part 0-255 without leading zeros, port
// 1-65535 (kMx28DefaultPort when left out). Nothing, with `why` naming the text and the
// fault, when it is anything else.
std::optional<platform::Ipv4Endpoint> ParseMx28Address(std::string_view text, std::string& why);

// The board's address from DYX_MX28_ADDRESS, or the default when it is unset or empty.
// Nothing, with `why` naming the variable, its value and the fault, when it is malformed.
std::optional<platform::Ipv4Endpoint> ReadMx28Address(std::string& why);

// One exchange with `board`: connect, send the mode's request in one send, receive once,
// compare exactly, close. 0 when the board confirmed the mode, -1 on every failure, with
// the reason in *why when given.
std::int32_t SwitchMx28(const Mx28Board& board, std::int32_t mode, std::string* why = nullptr);

// The station's call: the board at the configured address with the usual time limits.
// 0 when the board confirmed the mode; -1 on every failure, a malformed address setting
// included (*why, when given, names the reason).
std::int32_t SetMx28HostInterface(std::int32_t mode, std::string* why = nullptr);
