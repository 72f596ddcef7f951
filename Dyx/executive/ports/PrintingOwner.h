#pragma once
// What the printing module needs of the object that owns it: the label settings, read when
// they are used, and where to report a label that was not printed. The executive implements
// it over its settings; tests implement it too. Every member may be called on the printing
// thread while the owner's own threads run.

#include <string>

class IPrintingOwner {
public:
    virtual ~IPrintingOwner() = default;

    virtual std::string get_PrinterName() const = 0;
    // The label template file of the settings.
    virtual std::string get_PrintTemplateFile() const = 0;
    virtual std::string get_CustomTag1() const = 0;
    virtual std::string get_CustomTag2() const = 0;

    // A requested label was not printed on `printerName`, for `reason`. The module goes on
    // serving the next request.
    virtual void ReportPrintFailure(const std::string& printerName, const std::string& reason) = 0;
};
