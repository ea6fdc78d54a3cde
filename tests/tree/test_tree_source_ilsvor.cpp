// The ILS and VOR rows of the SOURce tree on the ILS/VOR module's own
// operations (a record of the test's, no modulator playing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avio/ils_vor_mod.h"
#include "device/device_config.h"
#include "tree_fixture.h"

namespace {

// The module works on this object through the pointer its slot returns, so tests can read the
// stored codes directly.
IlsVorModRecord record;

class IlsVorRows : public treetest::Tree {
protected:
    // Both slots are filled before ils_vor_mod_init runs, with its console output swallowed. The
    // panel lines are cleared last, so nothing sent during set-up counts in a test.
    void SetUp() override
    {
        Tree::SetUp();
        record = IlsVorModRecord{};
        Device_getIlsVorModPtr = [](Device*) { return &record; };
        Device_getAlcSetpointForPdelta = [](Device*, const float*) { return 0u; };
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(ils_vor_mod_init(nullptr, 0), 0);
        ::testing::internal::GetCapturedStdout();
        treetest::panelLines.clear();
    }
    // These slots are assigned directly rather than through a scoped override, so they must be
    // emptied by hand. The module is freed first, while its record can still be reached.
    void TearDown() override
    {
        ils_vor_mod_free();
        kx_uninstall(Device_getIlsVorModPtr);
        kx_uninstall(Device_getAlcSetpointForPdelta);
        Tree::TearDown();
    }
};

TEST_F(IlsVorRows, DdmAndSdmCoupleTheDepths)
{
    // The depths end up 0.155 apart around an unchanged sum of 0.4: (0.4 - 0.155) / 2 = 0.1225 and
    // (0.4 + 0.155) / 2 = 0.2775.
    run("ILS:LOC:DDM 0.00015");
    EXPECT_EQ(run("ILS:LOC:AM0?"), "0.122500000");
    EXPECT_EQ(run("ILS:LOC:AM1?"), "0.277500000");
    EXPECT_EQ(run("ILS:LOC:SDM?"), "0.400000000");
    EXPECT_TRUE(errors().empty());
}

TEST_F(IlsVorRows, ADepthSendsItselfThenDdmAndSdm)
{
    run("ILS:LOC:AM0 0.2");
    EXPECT_EQ(treetest::panelLines,
              (std::vector<std::string>{"hcupdate_ilsLocAm0", "hcupdate_ilsLocDdm", "hcupdate_ilsLocSdm"}));
}

TEST_F(IlsVorRows, TestsSetTheirMemberAndTellThePanel)
{
    // The stored code is not the number sent: 1 is kept as 2. The panel gets the command text
    // itself, not just a value name.
    run("VOR:TEST 1");
    EXPECT_EQ(record.vorTestCode, 2);
    EXPECT_EQ(treetest::panelLines, std::vector<std::string>{"hcupdate VOR:TEST 1"});
    run("VOR:TEST?");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    run("ILS:GS:TEST UP");
    EXPECT_EQ(record.glideSlopeTestKind, 2);
    run("ILS:LOC:TEST RIGH");
    EXPECT_EQ(record.localizerTestKind, 3);
    EXPECT_EQ(treetest::panelLines.back(), "hcupdate ILS:LOC:TEST RIGH");
    // From the panel itself nothing goes back.
    treetest::panelLines.clear();
    // The member is still set when the panel is the sender; only the echo is dropped.
    run("ILS:LOC:TEST LEFT", &panel);
    EXPECT_TRUE(treetest::panelLines.empty());
    EXPECT_EQ(record.localizerTestKind, 2);
    run("ILS:LOC:TEST LEFT,FLAG");
    run("ILS:LOC:TEST SIDEWAYS");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113}));
}

TEST_F(IlsVorRows, IdentAnswersUndefinedWithoutTheOption)
{
    run("ILS:GS:IDEN ABC");
    run("VOR:IDEN:STAT ON");
    run("ILS:CLOC?");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113, -113}));
}

TEST_F(IlsVorRows, BearingIsAnAngle)
{
    // Setting a bearing also leaves the VOR test code at 1, while the angle itself is stored in
    // radians.
    run("VOR:BEAR 90 DEG");
    EXPECT_NEAR(*Device_getVorBearing(nullptr), 1.5707963, 1e-6);
    EXPECT_EQ(record.vorTestCode, 1);
    EXPECT_TRUE(errors().empty());
}

}  // namespace
