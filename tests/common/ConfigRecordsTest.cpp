/*
 * Checks the operation parameters as a plain value: what a fresh record holds, and that copying or
 * assigning one duplicates the optional records it owns, so that the two sides can change or be
 * destroyed independently.
 */
#include <gtest/gtest.h>

#include "common/config/ConfigRecords.h"

TEST(COperationParameters, DefaultsOfAFreshConfiguration)
{
    COperationParameters p;
    EXPECT_EQ(p.Version, "2.2.108");
    EXPECT_EQ(p.AVLNJoinTimeout, 30);
    EXPECT_EQ(p.AttenuatorCommandDelay, 10);
    // One sum checks six flags at once: a single flag at 1 makes it non-zero.
    EXPECT_EQ(p.Continous + p.SynchronizeGnFwToDut + p.VerifySDRAMType + p.ValidatePowerLineZeroCross + p.KZTW
                  + p.ModifyDyxConfig,
              0u);
    // The optional records start as null, which tells an absent record from one that is present
    // with default values.
    EXPECT_FALSE(p.NetworkPassword);
    EXPECT_FALSE(p.LabelPrinting);
    for (const std::string* text :
         {&p.DutDefaultPowerState, &p.TestDefinitionFilePath, &p.MacDbFilePath, &p.UpdateLibrary,
          &p.GoldenNodeAdapterName, &p.DutAdapterName, &p.GoldenNodeNIC_Adapter_PhysicalAddress,
          &p.DutNIC_Adapter_PhysicalAddress, &p.GoldenNodeDeviceType, &p.DutDeviceType, &p.DutDeviceDescription,
          &p.ACSDeviceManufacturingFileName, &p.ACSDeviceManufacturingMD5FileName, &p.DutIntermMacAddr,
          &p.AttenuatorComPort, &p.LogFile, &p.DyxHardwareType})
        EXPECT_TRUE(text->empty());
}

TEST(COperationParameters, CopyOwnsItsOwnRecords)
{
    COperationParameters p;
    p.DutDeviceType = "VKT2490";
    p.NetworkPassword = std::make_unique<CNetworkPassword>(CNetworkPassword::Default());
    p.LabelPrinting = std::make_unique<CLabelPrinting>("Zebra", "t.prn", "c1", "c2");

    COperationParameters copy(p);
    ASSERT_TRUE(copy.NetworkPassword && copy.LabelPrinting);
    EXPECT_NE(copy.NetworkPassword.get(), p.NetworkPassword.get());
    EXPECT_EQ(copy.NetworkPassword->EnableEdit, 1u);
    EXPECT_EQ(copy.NetworkPassword->AutoGeneration, 0u);
    EXPECT_EQ(copy.NetworkPassword->DefaultPassword, "random");
    EXPECT_EQ(copy.LabelPrinting->PrintLayout.CustomTag2, "c2");

    // The source is changed and one of its records released after the copy. Shared records would
    // show "Other" in the copy.
    p.LabelPrinting->PrinterName = "Other";
    p.NetworkPassword.reset();
    EXPECT_EQ(copy.LabelPrinting->PrinterName, "Zebra");
    ASSERT_TRUE(copy.NetworkPassword);

    COperationParameters assigned;
    assigned = copy;
    EXPECT_EQ(assigned.DutDeviceType, "VKT2490");
    ASSERT_TRUE(assigned.LabelPrinting);
    EXPECT_NE(assigned.LabelPrinting.get(), copy.LabelPrinting.get());
    // Assigning a record without label printing must also drop the one held so far; copying only
    // the records that are present would leave the old one behind.
    assigned = COperationParameters();
    EXPECT_FALSE(assigned.LabelPrinting);
}
