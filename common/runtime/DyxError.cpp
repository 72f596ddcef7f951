/*
 * Builds error objects, rewraps caught ones for a new catcher, and ends the process with an
 * error's message. Both FatalError forms meet in the first, which passes on the message alone,
 * without class, method or codes.
 */
#include "common/runtime/DyxError.h"

#include <cstring>

#include "platform/system/Fatal.h"

CDyxError MakeDyxError(std::string className, std::string methodSignature, std::uint32_t code,
                       std::string message, std::uint32_t systemError)
{
    CDyxError e;
    e.m_ClassName = std::move(className);
    e.m_MethodSignature = std::move(methodSignature);
    e.m_Code = code;
    e.m_Message = std::move(message);
    e.m_SystemError = systemError;
    // strerror may reuse its buffer, so the text is copied into the string at once.
    if (systemError != 0)
        e.m_SystemText = std::strerror(static_cast<int>(systemError));
    return e;
}

CDyxError RewrapDyxError(const CDyxError& caught, std::string className,
                         std::string methodSignature, std::uint32_t code)
{
    // Starts from a fresh object, so the class and method of the raise site do not carry over, and
    // `caught` stays unchanged.
    CDyxError e;
    e.m_ClassName = std::move(className);
    e.m_MethodSignature = std::move(methodSignature);
    e.m_Level = 0;
    e.m_SystemError = caught.m_SystemError;
    e.m_SystemText = caught.m_SystemText;
    e.m_Code = code != 0 ? code : caught.m_Code;
    e.m_Message = caught.m_Message;
    return e;
}

void FatalError(const CDyxError& error)
{
    platform::EndProcessAfterFatalError("Dyx", error.GetMessage());
}

void FatalError(std::string className, std::string methodSignature, std::uint32_t code,
                std::string message, std::uint32_t systemError)
{
    FatalError(MakeDyxError(std::move(className), std::move(methodSignature), code,
                            std::move(message), systemError));
}
