#pragma once
// What every fuzz target shares: the process set-up (a fatal error aborts, so that it shows
// as a finding; message boxes are answered without an operator, quietly), a scratch folder,
// a cursor over the input bytes and the check that turns a broken invariant into a crash.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

// Installs the aborting fatal-error sink and the answering message boxes, makes the scratch
// folder and points DYX_DOCUMENTS at it. Runs once; every target calls it first.
void Setup();

// The process's scratch folder (made by Setup, removed when the process ends).
const std::filesystem::path& ScratchFolder();

// Writes the bytes to `name` in the scratch folder, replacing what was there.
std::filesystem::path WriteScratchFile(const std::string& name, std::span<const std::uint8_t> data);
std::filesystem::path WriteScratchFile(const std::string& name, std::string_view text);
Bytes ReadWholeFile(const std::filesystem::path& path);

// How many message boxes were shown since the process started.
std::size_t MessageBoxCount();

// A broken invariant: prints what and aborts.
[[noreturn]] void Fail(const std::string& what);
inline void Check(bool condition, const char* what)
{
    if (!condition)
        Fail(what);
}

// Takes the input apart from the front: small numbers first, the rest as a block.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}

    std::size_t Remaining() const { return m_Size - m_At; }
    bool Empty() const { return m_At == m_Size; }
    // 0 when the input is used up.
    std::uint8_t U8()
    {
        return m_At < m_Size ? m_Data[m_At++] : 0;
    }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(U16() | (std::uint32_t{U16()} << 16)); }
    bool Bool() { return (U8() & 1) != 0; }
    // At most `count` bytes.
    Bytes Take(std::size_t count)
    {
        const std::size_t n = count < Remaining() ? count : Remaining();
        Bytes out(m_Data + m_At, m_Data + m_At + n);
        m_At += n;
        return out;
    }
    // A block whose length is the next byte (up to 255 bytes).
    Bytes Block() { return Take(U8()); }
    std::string Text(std::size_t count)
    {
        const Bytes b = Take(count);
        return std::string(b.begin(), b.end());
    }
    Bytes Rest() { return Take(Remaining()); }
    std::string RestText()
    {
        const Bytes b = Rest();
        return std::string(b.begin(), b.end());
    }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_At = 0;
};

}  // namespace fuzz
