/*
 * Switches the host interface of a board over TCP by sending the request text of a mode and
 * comparing the reply with the confirmation for that mode. The board's address comes from an
 * environment variable or, when that is unset or empty, from a default. Parsing reports a refusal
 * as an empty optional with a reason, and the switching functions turn any failure into -1 and
 * success into 0. Their reason pointer may be null, which Tell takes care of.
 */
#include "Dyx/testing/switchboard/Mx28HostInterface.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr Mx28Exchange kSpi{"spi\nmode\n", "SPI\n"};
constexpr Mx28Exchange kUart{"uart\nmode\n", "UART\n"};
constexpr Mx28Exchange kDisable{"disable\nmode\n", "DISABLED\n"};

// A decimal number of at most `maxDigits` digits without a sign or a leading zero.
std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::size_t maxDigits)
{
    // The digit limit also prevents overflow: the callers allow 3 or 5 digits, so the value is at
    // most 99999. "0" passes, "00" and an empty text do not.
    if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

// Returns the empty optional itself, so that a caller can set the reason and leave in one
// statement.
std::optional<platform::Ipv4Endpoint> Refuse(std::string_view text, const std::string& fault, std::string& why)
{
    why = "\"" + std::string(text) + "\" is not an IPv4 address with an optional port (a.b.c.d[:port]): " + fault;
    return std::nullopt;
}

void Tell(std::string* why, std::string reason)
{
    if (why)
        *why = std::move(reason);
}

}  // namespace

Mx28Exchange Mx28ExchangeFor(std::int32_t mode)
{
    switch (mode) {
    case 1:
        return kSpi;
    case 2:
        return kUart;
    // Every mode other than 1 and 2 asks for disabling, including 0 and negative numbers.
    default:
        return kDisable;
    }
}

bool IsMx28Confirmation(std::int32_t mode, std::string_view received)
{
    // Length and bytes: the answer carries no terminating zero, so nothing after it counts
    // as "the same text".
    return received == Mx28ExchangeFor(mode).answer;
}

bool IsMx28Confirmation(std::int32_t mode, std::span<const std::uint8_t> received)
{
    return IsMx28Confirmation(mode, std::string_view(reinterpret_cast<const char*>(received.data()), received.size()));
}

std::optional<platform::Ipv4Endpoint> ParseMx28Address(std::string_view text, std::string& why)
{
    platform::Ipv4Endpoint endpoint;
    endpoint.port = kMx28DefaultPort;

    std::string_view host = text;
    // Splits at the first colon, so a second one lands in the port text and is refused as a
    // non-digit. A colon with nothing after it is refused too.
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        const auto port = ParseDecimal(text.substr(colon + 1), 5);
        // Five digits still allow 65536 to 99999, so the range is checked before the narrowing
        // cast below.
        if (!port || *port == 0 || *port > 65535)
            return Refuse(text, "the port must be a number from 1 to 65535", why);
        endpoint.port = static_cast<std::uint16_t>(*port);
    }

    std::size_t part = 0;
    std::size_t from = 0;
    for (;;) {
        const auto dot = host.find('.', from);
        const auto piece = host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        // Tested before the store below, so that a surplus part cannot be written past the end of
        // the array.
        if (part == endpoint.address.size())
            return Refuse(text, "an address has four parts", why);
        const auto value = ParseDecimal(piece, 3);
        if (!value || *value > 255)
            return Refuse(text, "part " + std::to_string(part + 1)
                                    + " of the address must be a number from 0 to 255 without leading zeros",
                          why);
        endpoint.address[part++] = static_cast<std::uint8_t>(*value);
        if (dot == std::string_view::npos)
            break;
        from = dot + 1;
    }
    // Reached with too few parts, as in "10.0.1", which stops after three.
    if (part != endpoint.address.size())
        return Refuse(text, "an address has four parts", why);
    why.clear();
    return endpoint;
}

std::optional<platform::Ipv4Endpoint> ReadMx28Address(std::string& why)
{
    const char* value = std::getenv(kMx28AddressVariable);
    // A variable set to an empty text counts as not set, whereas a malformed one is an error and
    // does not fall back to the default.
    if (!value || !*value) {
        why.clear();
        return kMx28DefaultAddress;
    }
    auto endpoint = ParseMx28Address(value, why);
    if (!endpoint)
        why = std::string("the setting ") + kMx28AddressVariable + ": " + why;
    return endpoint;
}

std::int32_t SwitchMx28(const Mx28Board& board, std::int32_t mode, std::string* why)
{
    const Mx28Exchange exchange = Mx28ExchangeFor(mode);
    platform::CTcpClient connection;  // closed on every path when it goes
    // Send runs only after a successful Connect, and either failure leaves through the same branch
    // with the connection's own error text.
    if (!connection.Connect(board.address, board.connectLimit) || !connection.Send(exchange.request)) {
        Tell(why, connection.GetError());
        return -1;
    }
    const auto answer = connection.Receive(kMx28MaxAnswer, board.receiveLimit);
    if (!answer) {
        Tell(why, connection.GetError());
        return -1;
    }
    // An answer that arrived is not enough: the confirmation of another mode, or extra bytes
    // around the right one, also counts as failure.
    if (!IsMx28Confirmation(mode, *answer)) {
        Tell(why, answer->empty() ? "the board closed the connection without answering"
                                  : "the board answered " + std::to_string(answer->size())
                                        + " bytes other than the confirmation of the mode");
        return -1;
    }
    // Clears a reason left in the caller's string by an earlier attempt.
    Tell(why, {});
    return 0;
}

std::int32_t SetMx28HostInterface(std::int32_t mode, std::string* why)
{
    // A local string is needed because ReadMx28Address takes a reference, while the caller's
    // pointer may be null.
    std::string reason;
    const auto address = ReadMx28Address(reason);
    if (!address) {
        Tell(why, std::move(reason));
        return -1;
    }
    // Only the address is set; the time limits keep what Mx28Board gives them by default.
    Mx28Board board;
    board.address = *address;
    return SwitchMx28(board, mode, why);
}
