#pragma once
// One serial port of the station PC, run raw with a time limit on each write.
//
// The port is a terminal device opened without blocking and kept exclusive (the tty's
// exclusive mode and an flock on it, so a second opener, even a privileged one, is
// refused). Reads never wait: a read returns what has arrived, 0 bytes when nothing has.
// Writes finish or fail within the write time limit; a write that times out has nothing
// left in flight in our memory, the bytes not taken stay unsent.
//
// The object has no lock: its owner serialises the calls.

#include <cstdint>
#include <string>

struct termios;

class CComPort {
public:
    // Result codes besides 0 and the system's errno values.
    static constexpr std::uint32_t kTimedOut = 1971;
    static constexpr std::uint32_t kWaitFailed = 6;

    static constexpr std::uint32_t kDefaultWriteLimitMs = 4000;
    static constexpr std::uint32_t kDefaultReadLimitMs = 6000;

    // Parity codes: 0 none, 1 odd, 2 even, 3 mark, 4 space. Stop-bit codes: 0 one, 1 one and
    // a half, 2 two. The port is not opened here.
    CComPort(const std::string& name, std::uint32_t baud, std::uint8_t parity, std::uint8_t stopBits,
             std::uint8_t byteSize);
    // Closes the port when its owner has not.
    ~CComPort();
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // Opens and configures the port; true on success. A port that is already open stays as
    // it is (true). On failure the port stays closed and GetOpenError names the reason.
    bool Open();
    // Lets pending output go out (within the write limit), discards the rest and closes.
    // Nothing happens when the port is not open.
    void Close();
    // Discards everything pending in both directions.
    void Purge();
    // Waits, at most the write time limit, until every byte written has left the port: 0,
    // kTimedOut, or the errno of a failed query.
    std::uint32_t Drain();
    // Discards what was received and not yet read.
    void DiscardInput();

    // Writes all `count` bytes: 0 when they were all taken; the errno of a failed write;
    // kTimedOut when the write limit passed first; kWaitFailed when waiting failed.
    std::uint32_t Write(const void* data, std::uint32_t count);
    // Reads what has arrived, up to maxCount bytes, without waiting: 0 with *countRead the
    // bytes read (0 when none were waiting), or the errno of a failed read (EIO when the
    // line has hung up). countRead may be null.
    std::uint32_t Read(void* buffer, std::uint32_t maxCount, std::uint32_t* countRead);

    bool IsOpen() const { return m_Fd >= 0; }
    const std::string& GetPortName() const { return m_Name; }
    // Why the last Open failed (names the port); empty after a successful one.
    const std::string& GetOpenError() const { return m_OpenError; }
    // The errno of the last failed Open (EINVAL for a setting the port cannot take or a
    // device that is no serial port); 0 after a successful one.
    int GetOpenErrno() const { return m_OpenErrno; }

    // The write limit bounds every Write and Drain. Reads return at once, so the read limit
    // is only kept with the port's settings.
    void SetTimeLimits(std::uint32_t writeLimitMs, std::uint32_t readLimitMs);
    std::uint32_t GetWriteLimitMs() const { return m_WriteLimitMs; }
    std::uint32_t GetReadLimitMs() const { return m_ReadLimitMs; }

private:
    bool FailOpen(int error, const std::string& reason);
    bool HasHungUp() const;

    int m_Fd = -1;
    std::string m_Name;
    std::uint32_t m_Baud;
    std::uint8_t m_Parity;
    std::uint8_t m_StopBits;
    std::uint8_t m_ByteSize;
    std::uint32_t m_WriteLimitMs = kDefaultWriteLimitMs;
    std::uint32_t m_ReadLimitMs = kDefaultReadLimitMs;
    std::string m_OpenError;
    int m_OpenErrno = 0;
};

// Builds the line settings the port runs with onto `settings` (normally what the device
// had): raw bytes, the given speed, data bits, parity and stop bits, receiver on, modem
// lines ignored, no flow control of any kind, no hang-up on close, reads returning at once.
// False with the reason, `settings` unchanged, for a value with no termios form.
bool BuildComPortTermios(std::uint32_t baud, std::uint8_t parity, std::uint8_t stopBits, std::uint8_t byteSize,
                         termios& settings, std::string& why);
