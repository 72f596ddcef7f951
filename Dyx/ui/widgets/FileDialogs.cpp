/*
 * Derives what a file dialog needs from one filter text and asks the installed dialogs for a path.
 * The small text functions cut the pattern, title and extension out of the filter, and a part that
 * is not found comes out empty. SelectFileToOpen and SelectFileToSave put the parts into a request
 * and return the answer of Choose unchanged.
 */
#include "Dyx/ui/widgets/FileDialogs.h"

namespace {

std::string StripTrailingStars(std::string text)
{
    while (!text.empty() && text.back() == '*')
        text.pop_back();
    return text;
}

std::string WithFolder(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    // Without this test an empty folder would turn the name into a path at the root.
    if (!path.empty())
        path += '/';
    path += name;
    return path;
}

}  // namespace

std::string FileFilterPattern(std::string_view filter)
{
    std::size_t start = filter.find("|*");
    if (start == std::string_view::npos)
        return std::string();
    // Skips the bar but keeps the '*'. Several patterns stay together: "*.a;*.b" comes back whole.
    std::string_view rest = filter.substr(start + 1);
    return StripTrailingStars(std::string(rest.substr(0, rest.find('|'))));
}

std::string OpenDialogTitle(std::string_view filter)
{
    std::size_t files = filter.find("files");
    // The search respects case; a filter without "files" gives just "Select ".
    return "Select " + std::string(files == std::string_view::npos ? std::string_view() : filter.substr(0, files));
}

std::string OpenDialogInitialName(std::string_view folder, std::string_view filter)
{
    return WithFolder(folder, FileFilterPattern(filter));
}

std::string SaveDialogExtension(std::string_view filter)
{
    // The first pattern, not the first '*' of the whole filter: a description such as
    // "MAC DB(*.db)" holds a '*' too, and extensions are not all three letters long.
    std::size_t star = filter.find("|*");
    // Both branches leave `star` on a '*': the one after the bar, or else the first in the text.
    star = star == std::string_view::npos ? filter.find('*') : star + 1;
    if (star == std::string_view::npos)
        return std::string();
    std::string_view rest = filter.substr(star + 1);
    rest = rest.substr(0, rest.find_first_of("|;"));
    // "*.xml;*.txt" gives ".xml", while "*.*" leaves "." once its last star is gone.
    return StripTrailingStars(std::string(rest));
}

std::string SaveDialogInitialName(std::string_view folder, std::string_view filter)
{
    return WithFolder(folder, "sample" + SaveDialogExtension(filter));
}

std::string SelectFileToOpen(const std::string& folder, const std::string& filter)
{
    FileDialogRequest request;
    request.m_Kind = FileDialogKind::Open;
    request.m_Title = OpenDialogTitle(filter);
    request.m_InitialName = OpenDialogInitialName(folder, filter);
    request.m_Filter = filter;
    std::string pattern = FileFilterPattern(filter);
    // The default extension comes from the first pattern alone and has no dot: "*.nvm;*.bin" gives
    // "nvm".
    pattern = pattern.substr(0, pattern.find(';'));
    std::size_t dot = pattern.find('.');
    request.m_DefaultExtension = dot == std::string::npos ? std::string() : pattern.substr(dot + 1);
    request.m_FileMustExist = true;
    return GetFileDialogs()->Choose(request);
}

std::string SelectFileToSave(const std::string& folder, const std::string& filter)
{
    FileDialogRequest request;
    request.m_Kind = FileDialogKind::Save;
    request.m_InitialName = SaveDialogInitialName(folder, filter);
    request.m_Filter = filter;
    std::string extension = SaveDialogExtension(filter);
    // SaveDialogExtension keeps the dot for the proposed name, but the request takes the extension
    // without it, as in SelectFileToOpen: ".xml" becomes "xml".
    request.m_DefaultExtension = extension.empty() || extension[0] != '.' ? extension : extension.substr(1);
    request.m_PromptToCreate = true;
    return GetFileDialogs()->Choose(request);
}
