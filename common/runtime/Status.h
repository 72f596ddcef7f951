#pragma once
// The result record of a module's last operation.
//
// Every module keeps one. A method builds a local CStatus from the module's class name and
// its own signature text, fills it on failure, and assigns it to the module's member on every
// exit, so the member always describes the last call.

#include <cstdint>
#include <string>

// Program error codes stored in CStatus by module methods.
namespace DyxCode {
inline constexpr std::int32_t NoAnswer = -1005;
inline constexpr std::int32_t State = -2005;
inline constexpr std::int32_t PacketGeneration = -2010;
inline constexpr std::int32_t LoopbackStatus = -2012;
inline constexpr std::int32_t NoFrame = -2015;
inline constexpr std::int32_t Communication = -3005;
inline constexpr std::int32_t UpdateNotInCatalogue = -3010;
inline constexpr std::int32_t NoSignature = -3015;
inline constexpr std::int32_t VersionNotInCatalogue = -3020;
inline constexpr std::int32_t PibRead = -3025;
inline constexpr std::int32_t DakRead = -3030;
inline constexpr std::int32_t NoResponse = -3065;
inline constexpr std::int32_t UpdateFailed = -3070;
}  // namespace DyxCode

class CStatus {
public:
    CStatus() = default;
    CStatus(const std::string& className, std::string methodSignature)
        : m_ClassName(className), m_MethodSignature(std::move(methodSignature))
    {
    }

    void Reset() { *this = CStatus(); }

    // Marks the operation failed with a code and message.
    void Fail(std::int32_t code, std::string message)
    {
        m_Success = 0;
        m_Code = code;
        m_Message = std::move(message);
    }

    bool Succeeded() const { return m_Success != 0; }

    std::string GetClassName() const { return m_ClassName; }
    std::string GetMethodName() const { return m_MethodSignature; }
    std::string GetMessage() const { return m_Message; }

    std::string m_ClassName;
    std::string m_MethodSignature;
    std::int32_t m_Success = 1;
    std::int32_t m_Code = 0;
    std::string m_Message;
};
