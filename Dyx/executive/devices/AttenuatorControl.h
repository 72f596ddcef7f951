#pragma once
// The fixture's serial digital I/O board: the relay of the DUT's AC power and the step
// attenuator in the powerline path between the Golden Node and the DUT.
//
// Board protocol, 8-bit ASCII, every command ending with CR:
//   <port>W<d1..d5>  set the five output lines of port A, B or C; d1 is line 4, d5 line 0
//   <port>R          read the port; the board answers with its state
// Port B line 4 is the DUT's power. The attenuation word W (15 bits) spreads over the ports:
//   bits 0-4 second attenuator S bits 2-6, bit 5 the DUT's power, bits 6-7 first attenuator F
//   bits 5-6, bits 8-9 S bits 0-1, bits 10-14 F bits 0-4; port k gets bits 5k..5k+4 in
//   ascending order as its digits d1..d5.
//
// Every operation takes the board's lock for its whole command, so that the GUI, the
// executive and the test suite never interleave commands on the line. The lock is
// re-entrant; a caller that must keep others off the line across several operations (a
// power-on and the cable check that reads its answer) holds GetBoardLock() around them.
//
// Results: 0 done; kNotOpen when the port is not open (nothing sent); kRefused for a value
// the board cannot take (nothing sent); otherwise the serial port's code of the first step
// that failed (an errno, CComPort::kTimedOut, CComPort::kWaitFailed).

#include <cstdint>
#include <string>

#include "common/runtime/CritSection.h"
#include "platform/peripherals/ComPort.h"
#include "platform/system/Clock.h"

// The board's commands that the DUT's side of the station gives (CDutBoard); results as above.
class ISerialBoard {
public:
    virtual ~ISerialBoard() = default;

    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual std::string GetOpenError() const = 0;
    virtual int SetDutPower(std::uint8_t state) = 0;
    virtual int SetAttenuation(std::uint8_t select, std::uint32_t ignored, std::uint32_t value) = 0;
    virtual std::string GetCommandLog() const = 0;
    virtual int CheckCable(std::uint32_t* bytesRead = nullptr) = 0;
    // Held by a caller that keeps others off the line across several commands.
    virtual CCritSection& GetBoardLock() = 0;
};

class CAttenuatorControl final : public ISerialBoard, protected CComPort {
public:
    static constexpr int kNotOpen = -10;
    static constexpr int kRefused = -1;
    // The cable check read nothing: no board answered.
    static constexpr int kNoAnswer = -1;

    static constexpr std::uint8_t kPowerOn = 16;
    static constexpr std::uint8_t kPowerLine = 0x10;
    static constexpr std::uint32_t kMaxAttenuation = 127;
    static constexpr std::uint32_t kDefaultFirst = 127;
    static constexpr std::uint32_t kDefaultSecond = 90;
    // The most the cable check reads.
    static constexpr std::uint32_t kCableReadBytes = 10;

    CAttenuatorControl(const std::string& portName, std::uint32_t baud, std::uint8_t parity,
                       std::uint8_t stopBits, std::uint8_t byteSize, std::uint32_t commandDelay,
                       platform::IClock& clock);
    ~CAttenuatorControl() override;

    // The port, under the board's lock.
    bool Open() override;
    void Close() override;
    bool IsOpen() const override;
    using CComPort::GetPortName;
    // Why the last Open failed, naming the port; empty after a successful one.
    std::string GetOpenError() const override;
    void SetTimeLimits(std::uint32_t writeLimitMs, std::uint32_t readLimitMs);

    // Sets the port's five lines from the low five bits and asks the port back.
    int WritePort(char port, std::uint8_t bits);
    // 16 switches the DUT's power on, anything else off; the port B shadow and the power
    // word change only when the command went out.
    int SetDutPower(std::uint8_t state) override;
    // Sets the attenuator of the selected path (select not 0: the first, else the second)
    // to `value` dB and the other to its fixed high value; value 0 sets both to 0. Values
    // above 127 are refused.
    int SetAttenuation(std::uint8_t select, std::uint32_t ignored, std::uint32_t value) override;
    // The hexadecimal dump of the last attenuation call's commands, 20 digits a command.
    std::string GetCommandLog() const override;

    // The serial-cable check: waits 100 ms, reads up to 10 bytes of what the board sent,
    // waits 100 ms. 0 when something was read, kNoAnswer when nothing was, kNotOpen, or the
    // port's code of a failed read. `bytesRead` (may be null) gets the count.
    int CheckCable(std::uint32_t* bytesRead = nullptr) override;

    CCritSection& GetBoardLock() override { return m_Lock; }

    std::uint8_t GetPortBShadow() const;
    std::uint8_t GetLastAttenuation() const;
    std::uint32_t GetPowerWord() const;
    std::uint32_t GetCommandDelay() const { return m_CommandDelay; }

    // The attenuation word for the two attenuator values and the power word.
    static std::uint16_t AttenuationWord(std::uint32_t first, std::uint32_t second, std::uint32_t powerWord);
    // The 8-byte write command of port k (0 A, 1 B, 2 C) for an attenuation word.
    static std::string AttenuationCommand(int k, std::uint16_t word);
    // The write command for a port: "<port>W<five digits, line 4 first>\r".
    static std::string WriteCommand(char port, std::uint8_t bits);
    // The dump of one command: its 8 bytes and two zero bytes, as 20 lower-case hex digits.
    static std::string DumpCommand(const std::string& command);

private:
    // The port's code of the drain and the write, 0 when both went well.
    int SendCommand(const std::string& command);

    platform::IClock& m_Clock;
    mutable CCritSection m_Lock;
    std::uint8_t m_PortBShadow = 0;
    std::uint8_t m_LastAttenuation = 0;
    std::uint32_t m_PowerWord = 0;
    std::uint32_t m_CommandDelay;
    std::string m_CommandLog;
};
