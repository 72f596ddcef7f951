#pragma once
// The program's error object and the fatal-error path.
//
// A CDyxError describes one unrecoverable failure: where it arose, the system error, the
// program's error code and the message for the operator. It is thrown and caught by value;
// the module that owns the failed operation either handles it or ends the process through
// FatalError, which shows the message (caption "Dyx") and exits non-zero.

#include <cstdint>
#include <exception>
#include <string>

class CDyxError : public std::exception {
public:
    CDyxError() = default;
    // The category names the kind of raise site ("Malformed Packet", "Win32 System Error", …);
    // it is not kept in the object.
    explicit CDyxError(const char* /*category*/) {}

    const char* what() const noexcept override { return m_Message.c_str(); }
    const std::string& GetMessage() const { return m_Message; }

    std::string m_ClassName;
    std::string m_MethodSignature;
    std::uint32_t m_Level = 0;
    // The system's error number when a system call failed (errno here), else 0.
    std::uint32_t m_SystemError = 0;
    std::uint32_t m_Code = 0;
    // The system's text for m_SystemError; empty when there is none.
    std::string m_SystemText;
    std::string m_Message;
};

// Builds an error in one expression. `systemError` 0 leaves the system text empty.
CDyxError MakeDyxError(std::string className, std::string methodSignature, std::uint32_t code,
                       std::string message, std::uint32_t systemError = 0);

// Re-wraps a caught error for the catcher: the catcher's class and method, level 0, and the
// caught error's system error, system text, code and message. A catcher may pass its own
// code in `code` (0 keeps the caught one).
CDyxError RewrapDyxError(const CDyxError& caught, std::string className,
                         std::string methodSignature, std::uint32_t code = 0);

// Shows the error's message with the caption "Dyx" and ends the process with a non-zero
// exit code. Callable from any thread.
[[noreturn]] void FatalError(const CDyxError& error);
[[noreturn]] void FatalError(std::string className, std::string methodSignature,
                             std::uint32_t code, std::string message, std::uint32_t systemError = 0);

// Error codes raised by the foundation.
inline constexpr std::uint32_t kErrImageFile = 0x80042305;
inline constexpr std::uint32_t kErrImageAlloc = 0x80053030;
