/*
 * Writes a MAC as plain hex digits and vets a MAC text, so that a malformed one ends as a recorded
 * failure instead of an exception.
 */
#include "Dyx/programming/personalisation/MacChecks.h"

#include <stdexcept>
#include <string_view>

namespace programming {

std::string UpperHex12(const CMAC_ADDR& mac)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < 6; ++i) {
        text += kHex[mac[i] >> 4];
        text += kHex[mac[i] & 0x0F];
    }
    return text;
}

std::int32_t CheckInterimMac(CProgrammingRecord& record, const std::string& text, CMAC_ADDR& mac, CStatus& local)
{
    bool usable = false;
    try {
        mac = CMAC_ADDR(std::string_view(text));
        // The constructor throws for a text that is no MAC; `mac` is already overwritten when one
        // of these tests refuses it.
        usable = !mac.IsNull() && !mac.IsMulticast() && !IsReservedMacAddress(UpperHex12(mac));
    } catch (const std::invalid_argument&) {
        usable = false;
    }
    if (usable)
        return 0;
    return record.Fail(local, ProgrammingCode::NoAnswer,
                       "Invalid Parameter: DUT Interm MAC Address (" + text + ") is Invalid");
}

}  // namespace programming
