/*
 * Accepts or refuses a test-definition file by loading it and looking at its root element alone;
 * nothing below the root is examined.
 */
#include "Lorvane/configuration/Configuration.h"

namespace lorvane {

std::int32_t ValidateTestDefFile(CXmlDocument* document, CStatus& irStatus, std::string path)
{
    CStatus status("CPibTranslator", "ValidateTestDefFile(CString iPath)");
    auto fail = [&](std::string message) {
        status.Fail(-1, std::move(message));
        irStatus = status;
        return 0;
    };
    if (!document)
        return fail("No XML document to read the test definition " + path);
    if (!document->Load(path))
        return fail("Cannot read the test definition " + document->GetLastError());
    pugi::xml_node root = document->GetRoot();
    if (!NodeNameIs(root, "TestSuite"))
        return fail(path + ": not a test definition (root element " + std::string(root.name()) + ", not TestSuite)");
    // The caller's status is overwritten on success too, so an error from an earlier call does not
    // remain.
    irStatus = status;
    return 1;
}

}  // namespace lorvane
