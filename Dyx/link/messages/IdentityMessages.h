#pragma once
// Device identity and status messages: software version, reset, device attributes, device
// action and network information. MMV 0 (body from offset 6) except the network-information
// pair, which uses MMV 1 with a 2-byte FMI (body from offset 8). Offsets count from the MMV byte.

#include <array>
#include <cstdint>
#include <string>

#include "Dyx/link/messages/Mme.h"
#include "common/values/MacAddr.h"

// ---- Software version, 0xA000 / 0xA001 ----------------------------------------------------

class CSwVersionReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA000;
    CSwVersionReq(const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 status; 7 device id; 8 version length; 9.. the version text.
class CSwVersionCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA001;
    static constexpr std::size_t kTextRoom = 128;
    static constexpr std::size_t kMaxTextLength = 127;

    CSwVersionCnf();
    explicit CSwVersionCnf(const PACKET_DATA& view);

    std::uint8_t GetStatus() const;
    std::uint8_t GetDeviceId() const;
    // The number of text characters kept: the length byte cut to 127 and to the bytes received.
    std::uint8_t GetVersionLength() const;
    // The kept text up to its first zero byte.
    std::string GetVersionText() const;
};

// The long form: the fields of the short one, then the chip id and a second word. Both words
// are read at offsets 138 and 142, or at 263 and 267 when the view is exactly 283 bytes; a view
// that does not hold them leaves both at 0xFFFFFFFF.
class CSwVersionCnfEx : public CSwVersionCnf {
public:
    CSwVersionCnfEx() = default;
    explicit CSwVersionCnfEx(const PACKET_DATA& view);

    std::uint32_t GetChipId() const { return m_ChipId; }
    std::uint32_t GetSecondWord() const { return m_SecondWord; }

private:
    std::uint32_t m_ChipId = 0xFFFFFFFF;
    std::uint32_t m_SecondWord = 0xFFFFFFFF;
};

// ---- Reset, 0xA01C / 0xA01D ----------------------------------------------------------------

class CResetDeviceReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA01C;
    CResetDeviceReq(const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 status.
class CResetDeviceCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA01D;
    CResetDeviceCnf();
    explicit CResetDeviceCnf(const PACKET_DATA& view);
    std::uint8_t GetStatus() const;
};

// ---- Device attributes, 0xA068 / 0xA069 ----------------------------------------------------

// 6 to 9 cookie; 10 report type. 11 bytes.
class CDeviceAttributesReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA068;
    CDeviceAttributesReq(std::uint8_t reportType, std::uint32_t cookie, const std::uint8_t oui[3],
                         std::uint8_t mmv);
    // The cookie is the low 32 bits of this object's address.
    CDeviceAttributesReq(std::uint8_t reportType, const std::uint8_t oui[3], std::uint8_t mmv);
};

// 6 to 7 status (16 bits); 8 to 11 cookie; 12 report type; 13 to 14 data length; 15.. data
// (the firmware capability record).
class CDeviceAttributesCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA069;
    static constexpr std::size_t kDataRoom = 1024;
    static constexpr std::size_t kMaxDataLength = 1023;

    CDeviceAttributesCnf();
    explicit CDeviceAttributesCnf(const PACKET_DATA& view);

    std::uint16_t GetStatus() const;
    std::uint32_t GetCookie() const;
    std::uint8_t GetReportType() const;
    // The number of data bytes kept: the length field cut to 1023 and to the bytes received.
    std::uint16_t GetDataLength() const;
    // The kept data, a view into this object (empty when there is none); read only.
    PACKET_DATA GetAttributeData() const;
};

// ---- Device action, 0xA062 indication / 0xA063 response ------------------------------------

// 6 action code. Sent by a device unasked.
class CDeviceActionInd : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA062;
    CDeviceActionInd(std::uint8_t actionCode, const std::uint8_t oui[3], std::uint8_t mmv);
    // A view that does not hold the action code is rejected.
    explicit CDeviceActionInd(const PACKET_DATA& view);
    std::uint8_t GetActionCode() const;
};

// 6 action code, the indication's echoed. 7 bytes.
class CDeviceActionRsp : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA063;
    CDeviceActionRsp(std::uint8_t actionCode, const std::uint8_t oui[3], std::uint8_t mmv);
};

// ---- Network information, 0xA038 / 0xA039 (MMV 1) ------------------------------------------

// 3 to 4 FMI; 5 to 7 OUI; 8 first body byte. 9 bytes.
class CNwInfoReq : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA038;
    CNwInfoReq(const std::uint8_t oui[3], std::uint8_t mmv, std::uint16_t fmi, std::uint8_t firstBodyByte);
};

// One 24-byte station record: 0 to 5 station MAC; 6 TEI; 10 to 15 bridged MAC; 16 to 17 average
// transmit PHY rate towards the station; 20 to 21 average receive PHY rate from it.
struct STATION_INFO {
    static constexpr std::size_t kSize = 24;
    CMAC_ADDR m_MacAddr;
    std::uint8_t m_Tei = 0;
    CMAC_ADDR m_BridgedMacAddr;
    std::uint16_t m_AvgTxPhyRate = 0;
    std::uint16_t m_AvgRxPhyRate = 0;
};

// The body from offset 8, held in wire order (the NETWORK_INFO record) with room for 92 station
// records: 8 body version; 10 to 11 body data length; 13 number of networks; 14 to 20 NID;
// 23 SNID; 24 TEI; 29 role; 30 to 35 CCo MAC; 36 CCo TEI; 40 number of stations; 46.. records.
class CNwInfoCnf : public MME {
public:
    static constexpr std::uint16_t kMmType = 0xA039;
    static constexpr std::size_t kMaxStations = 92;
    static constexpr std::size_t kMinView = 44;
    static constexpr std::size_t kMaxView = 2252;

    // Zero throughout after the OUI.
    CNwInfoCnf();
    // Views of 44 to 2252 bytes; the station count kept is the wire count cut to 92 and to the
    // whole records received.
    explicit CNwInfoCnf(const PACKET_DATA& view);

    std::uint8_t GetBodyVersion() const;
    std::uint16_t GetBodyDataLength() const;
    std::uint8_t GetNumNetworks() const;
    std::array<std::uint8_t, 7> GetNid() const;
    std::uint8_t GetSnid() const;
    std::uint8_t GetTei() const;
    std::uint8_t GetRole() const;
    CMAC_ADDR GetCcoMacAddr() const;
    std::uint8_t GetCcoTei() const;
    std::uint8_t GetNumStations() const;
    // Record `index` (0 to 91); throws std::out_of_range beyond.
    STATION_INFO GetStation(std::size_t index) const;
};
