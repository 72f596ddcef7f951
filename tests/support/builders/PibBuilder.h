#pragma once
// Test fixtures for whole PIB images: a builder of valid images of each layout the PIB library
// tells apart (any major version, major 5, version 5.6, the PX3520 marker layout inside an NVM
// container), with an option that fills every conditional part of the content rules with
// in-range values, so that a single changed byte shows at the edge of each range.
//
// Offsets and ranges here are written out independently of the library's own tables.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/images/Pib.h"
#include "common/values/ByteCodec.h"
#include "common/values/PacketData.h"
#include "support/builders/NvmBuilder.h"

namespace pibfix {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kStandardSize = 16440;
inline constexpr std::uint32_t kPx3520 = 0x3520;

inline std::size_t Tr069Base(std::uint8_t major) { return major == 5 ? 11564 : 11464; }
inline std::size_t BlockEBase(std::uint8_t major) { return major == 5 ? 15660 : 15560; }

class PibBuilder {
public:
    // A valid image: zero-filled, its version and length in the header, a unicast MAC, and the
    // few values that must be non-zero in range.
    explicit PibBuilder(std::uint8_t major, std::uint8_t minor, std::size_t size = kStandardSize)
        : m_Major(major), m_Minor(minor), m_Image(size, 0)
    {
        U8(0, major).U8(1, minor);
        if (size >= 6 && size <= 0xFFFF)
            U16(4, static_cast<std::uint16_t>(size));
        if (size >= 18)
            Put(12, {0x02, 0xE3, 0xD7, 0x12, 0x34, 0x56});
        if (size < 12000)
            return;  // a short image keeps only its header
        if (major == 5) {
            U32(11480, 5).U32(11484, 1).U32(11496, 100).U32(11504, 100).U32(11512, 1);
            U32(11520, 100).U32(11528, 1).U32(11532, 10);
        }
        U32(7824, 100);
        for (std::size_t at : {11420u, 11432u, 11444u})
            U32(at, 115200).U8(at + 4, 8).U8(at + 6, 1);
        for (std::size_t at : {528u, 532u, 536u, 540u})
            U32(at, 1000000);
        U32(8080, 1000000);
    }

    // Fills every conditional part of the content rules with values inside their ranges, many
    // of them at a range's edge.
    PibBuilder& Rich()
    {
        // 7824
        U8(7828, 1).U8(7829, 3).U8(7830, 5);
        // 11400
        U8(11401, 1).U16(11408, 100).U16(11410, 1000);
        // 7992
        U32(7992, 12).U32(8000, 0x10000).U32(8004, 0x1000000).U32(8008, 15);
        U8(8012, 1).U32(8013, 2453).U8(8046, 3);
        U8(8021, 1).Put(8022, {25, 25, 25, 25}).U8(8048, 100).U8(8049, 100);
        U8(8026, 0x01).U8(8027, 100).U32(8030, 1000).U32(8034, 500).U32(8038, 14400000);
        // 524: classifier rules and entries
        Put(524, {3, 3, 3, 3});
        U32(552, 2);
        U32(560, 5).Rule(564, 226, 0, 0x00FFFFFF);         // a frame rule, tag 5
        U32(588, 15).Rule(592, 2, 1, 7);                   // tag 15
        U32(556, 3);
        U8(784, 5).U8(785, 1).U16(786, 2);                 // action 5, mode 1, two frame rules
        Rule(788, 226, 0, 1).Rule(812, 227, 0, 0).Put(820, {0x88, 0xE1});
        U8(884, 16).U8(885, 0).U16(886, 1).Rule(888, 4, 0, 255);  // action 16 with its parameters
        U16(884 + 76, 1).U8(884 + 78, 3).U8(884 + 79, 15).U16(884 + 80, 9000).U32(884 + 82, 2000000);
        U8(984, 34).U8(985, 2).U16(986, 0).U16(984 + 76, 2);      // action 34, mode 2, no rules
        U8(2384, 8);
        // 10248
        U8(10248, 2).U8(10252, 32).U8(10253, 1).U8(10257, 32).U8(10258, 1);
        U8(10409, 2).Put(10410, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
        U8(10426, 1).U8(10435, 2);
        U32(10436, 7).U32(10440, 9).U16(10444, 10027).U8(10446, static_cast<std::uint8_t>(-30)).U8(10452, 32);
        U32(10460, 11).U32(10464, 13).U16(10468, 0).U8(10470, 30);
        U32(10427, 11).U32(10431, 13);
        // 10888
        U16(10888, 0x0800).U32(10890, 150).U32(11354, 14999).U8(11363, 1).U8(10898, 1).U8(10899, 11);
        U16(11142, 2);
        U32(10938 + 60, 3).U32(10938, 1).U8(10942, 11).U32(10958, 2).U16(10962, 1).U32(10978, 0x20000).U32(10982, 1);
        U32(11006 + 60, 1).U32(11006, 64);
        U16(11348, 1);
        U32(11144 + 60, 2).U32(11144, 1).U8(11148, 0).U32(11164, 2).U16(11168, 5);
        // 8072
        U16(8084, 0x01F8).U32(8086, 1).U32(8090, 1).U32(8094, 1).U32(8098, 1).U32(8102, 1);
        for (std::size_t at : {8106u, 8108u, 8110u, 8112u})
            U16(at, 5 | 5 << 3 | 5 << 6 | 5 << 9);
        U8(8118, 1).U8(8119, 1).U8(8120, 1).U8(8123, 50).U8(8124, 50);
        // 8136
        U8(8136, 1).Put(8137, {1, 1, 1}).U8(8157, 65).U8(8158, 1).U16(8159, 4).U16(8161, 1440).U32(8163, 3);
        // 7864
        U32(7962, 1).U32(7966, 1000);
        // 8200
        U8(8200, 192).U8(8205, 2).U8(8206, 39).U8(8207, 6);
        U8(9406, 2).Put(9407, {35, 0, 39, 40, 40}).Put(9418, {1, 36, 200, 200, 200});
        Put(9957, {12, 12, 12, 12}).U16(9961, 4095).U16(9963, 4095).U16(9965, 4095);
        U8(9981, 1).U8(9982, 2).U8(9987, 60).U8(9988, 20).U8(9989, 10).U32(9992, 1).U32(9996, 2);
        U16(10023, 100).U16(10025, 15000).U16(10027, 20000).U8(10029, 1);
        U32(10031, 20000).U32(10035, 180000).U16(10039, 60000).U16(10041, 0);
        U16(10051, 100).U16(10053, 15000).U8(10055, 1);
        U16(10073, 100).U16(10075, 15000).U8(10077, 1);
        U16(10095, 100).U16(10097, 15000).U8(10099, 1).U8(10101, 1);
        U16(10124, 100).U16(10126, 15000).U8(10128, 1).U8(10130, 1).U8(10137, 7).U8(10138, 2);
        // 268
        U8(268, 1).U8(269, 254).U8(270, 2).U8(277, 2).Put(278, {1, 2}).Put(285, {254, 0});
        // 2572
        U32(2572, 17).U32(2604, 1).U32(2576, 1).U32(2580, 100).U32(2584, 2879);
        // 7692
        U32(7716, 1).U32(7720, 1440);
        // header fields
        U8(244, 3).U8(245, 2).U8(246, 2).U8(254, 0x1F).U8(256, 1).U8(257, 1);
        // TR-069 block and the block after it
        const std::size_t b = Tr069Base(m_Major);
        U8(b, 1).Text(b + 1, "https://acs.example.net/cwmp").Text(b + 260, "acs-user").Text(b + 517, "acs-secret");
        U16(b + 784, 1000).U16(b + 786, 1000).U16(b + 788, 560);
        const std::size_t e = BlockEBase(m_Major);
        Put(e + 22, {10, 0, 0, 0}).Put(e + 226, {1, 2, 3, 4});
        return *this;
    }

    PibBuilder& U8(std::size_t at, std::uint8_t v)
    {
        ByteWriter(m_Image).U8(at, v);
        return *this;
    }
    PibBuilder& U16(std::size_t at, std::uint16_t v)
    {
        ByteWriter(m_Image).LE16(at, v);
        return *this;
    }
    PibBuilder& U32(std::size_t at, std::uint32_t v)
    {
        ByteWriter(m_Image).LE32(at, v);
        return *this;
    }
    PibBuilder& Put(std::size_t at, const Bytes& b)
    {
        ByteWriter(m_Image).Bytes(at, b);
        return *this;
    }
    // The text and its terminating zero.
    PibBuilder& Text(std::size_t at, std::string_view text)
    {
        ByteWriter w(m_Image);
        w.Bytes(at, text.data(), text.size());
        w.U8(at + text.size(), 0);
        return *this;
    }
    // A classifier rule {u32 type; u32 operator; value whose first u32 is `value`}.
    PibBuilder& Rule(std::size_t at, std::uint32_t type, std::uint32_t op, std::uint32_t value)
    {
        return U32(at, type).U32(at + 4, op).U32(at + 8, value);
    }

    const Bytes& Build() const { return m_Image; }

    // The image inside an NVM container whose manifest carries the PX3520 chip word.
    Bytes BuildMarkerContainer() const { return Container(m_Image, m_Major, m_Minor, kPx3520); }

    static Bytes Container(const Bytes& pib, std::uint8_t major, std::uint8_t minor, std::uint32_t chipWord)
    {
        nvmfix::ManifestBuilder manifest;
        manifest.Word(2, major).Word(3, minor).Word(12, chipWord);
        return nvmfix::Nvm96Builder().Manifest(manifest).Add(15, pib).Build();
    }

private:
    std::uint8_t m_Major;
    std::uint8_t m_Minor;
    Bytes m_Image;
};

// A CPib built from bytes in memory (a plain image, or a container holding one).
inline CPib MakePib(Bytes bytes)
{
    return CPib(PACKET_DATA(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

inline Bytes ImageOf(const CPib& pib)
{
    const auto image = pib.PibImage();
    return Bytes(image.begin(), image.end());
}

}  // namespace pibfix
