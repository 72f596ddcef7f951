// Stand-ins for the steps whose sources are not in the tree yet; the build compiles each
// only while its source is missing. They refuse, so that no sequence takes an unwritten
// step for a done one.

#include "Dyx/programming/ProgrammingModule.h"

#ifdef DYX_PENDING_WRITE_SEQUENCES
// Answers several programming steps by returning what NotAvailable gives for a signature text,
// with no argument read. Each group is compiled only under its own macro; with the macro defined,
// a second definition of the same member elsewhere would clash at link time.
std::int32_t CProgrammingModule::WriteDeviceFirmwareAndPibx(const CMAC_ADDR&, const PACKET_DATA&, void*,
                                                            const CCEncryptionKey&, std::uint32_t)
{
    // The text calls the void* a HANDLE and leaves out the key, so it is a label for the overload
    // and not its exact C++ signature.
    return NotAvailable("WriteDeviceFirmwareAndPibx(const CMAC_ADDR&, const PACKET_DATA&, HANDLE, UINT32)");
}

// The third argument selects between this overload and the one above: a packet block here, a void*
// there.
std::int32_t CProgrammingModule::WriteDeviceFirmwareAndPibx(const CMAC_ADDR&, const PACKET_DATA&,
                                                            const PACKET_DATA&, const CCEncryptionKey&,
                                                            std::uint32_t)
{
    return NotAvailable("WriteDeviceFirmwareAndPibx(const CMAC_ADDR&, const PACKET_DATA&, const PACKET_DATA&, UINT32)");
}

std::int32_t CProgrammingModule::WriteDeviceFirmwareAndPibx(const CMAC_ADDR&, const PACKET_DATA&, void*,
                                                            const CCEncryptionKey&, std::uint8_t, std::uint32_t)
{
    return NotAvailable("WriteDeviceFirmwareAndPibx(const CMAC_ADDR&, const PACKET_DATA&, HANDLE, UINT8, UINT32)");
}

// An extra std::uint8_t before the last argument separates this from the five-argument form, so
// the argument count decides which is called.
std::int32_t CProgrammingModule::WriteDeviceFirmwareAndPibx(const CMAC_ADDR&, const PACKET_DATA&,
                                                            const PACKET_DATA&, const CCEncryptionKey&,
                                                            std::uint8_t, std::uint32_t)
{
    return NotAvailable(
        "WriteDeviceFirmwareAndPibx(const CMAC_ADDR&, const PACKET_DATA&, const PACKET_DATA&, UINT8, UINT32)");
}
#endif

#ifdef DYX_PENDING_TR069
std::int32_t CProgrammingModule::PersonalizeTr069(void*, const CCMACAddress&, const char*, std::int32_t)
{
    // The label says BOOL where the parameter is a std::int32_t.
    return NotAvailable("PersonalizeTr069(HANDLE, CCMACAddress&, const char*, BOOL)");
}
#endif

#ifdef DYX_PENDING_CUSTOM_MODULE
std::int32_t CProgrammingModule::WriteDeviceCustomModule(const CMAC_ADDR&, const CModule&, const CCEncryptionKey&,
                                                         const std::uint32_t&)
{
    return NotAvailable("WriteDeviceCustomModule(const CMAC_ADDR&, const CModule&, const CCEncryptionKey&, const UINT32&)");
}
#endif
