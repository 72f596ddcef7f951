// The feed-file token search over any file content: the first byte gives the token's length,
// the next bytes are the token (up to a zero byte), the rest is the file. The answer must be
// the one of a plain model of the rule: pieces of up to 511 characters, each ending after a
// line feed, without their line end, split at every "|"; found when a field equals the token.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "Dyx/programming/ProgrammingModule.h"
#include "support/FuzzSupport.h"

namespace {

bool Model(std::string_view content, std::string_view token)
{
    if (token.empty())
        return false;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t length = std::min<std::size_t>(511, content.size() - at);
        const std::size_t lf = content.substr(at, length).find('\n');
        if (lf != std::string_view::npos)
            length = lf + 1;
        std::string piece(content.substr(at, length));
        at += length;
        if (!piece.empty() && piece.back() == '\n')
            piece.pop_back();
        if (!piece.empty() && piece.back() == '\r')
            piece.pop_back();
        std::size_t start = 0;
        for (;;) {
            const std::size_t bar = piece.find('|', start);
            const std::size_t end = bar == std::string::npos ? piece.size() : bar;
            if (std::string_view(piece).substr(start, end - start) == token)
                return true;
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Setup();
    fuzz::Input in(data, size);
    std::string token = in.Text(in.U8());
    token = token.substr(0, token.find('\0'));
    const std::string content = in.RestText();

    std::FILE* file = std::tmpfile();
    fuzz::Check(file != nullptr, "a scratch file");
    fuzz::Check(std::fwrite(content.data(), 1, content.size(), file) == content.size(), "the content written");
    std::rewind(file);
    const std::int32_t found = CProgrammingModule::IsTokenInFile(file, token.c_str());
    std::fclose(file);
    fuzz::Check(found == 0 || found == 1, "the answer is 0 or 1");
    fuzz::Check((found == 1) == Model(content, token), "the answer follows the line and field rule");
    return 0;
}
