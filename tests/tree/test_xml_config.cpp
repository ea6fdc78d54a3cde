// DIAGnostic[:CONFiguration]?: the capability report read back with an XML
// parser, on a unit with nothing installed and with a few operations faked.
#include <gtest/gtest.h>
#include <mxml.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scpi/scpi_exec_blockdata.h"
#include "support/kx_test_root.h"
#include "support/slot_override.h"
#include "tree_fixture.h"

using kxtest::SlotOverride;

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The two vectors run in parallel: attributes[i] belongs to elements[i], and query() appends to
// both once per element. Both keep document order, so the tests can check order as well as
// content.
struct Report {
    std::vector<std::string> elements;
    std::vector<Attributes> attributes;
    std::string declaration;

    const Attributes& of(const std::string& element) const
    {
        // The first element of that name wins; a repeated element would show up in the comparison
        // of the elements list, not here.
        for (std::size_t i = 0; i < elements.size(); i++)
            if (elements[i] == element)
                return attributes[i];
        // Static, because the function returns a reference that must outlive the call. ADD_FAILURE
        // marks the test failed without stopping it, so the caller still needs something valid to
        // read.
        static const Attributes none;
        ADD_FAILURE() << "no element " << element;
        return none;
    }
    std::string value(const std::string& element, const std::string& name) const
    {
        for (const auto& a : of(element))
            if (a.first == name)
                return a.second;
        // The placeholder differs from "", which is a legitimate value: it is what a text
        // attribute holds when its operation is not installed.
        ADD_FAILURE() << "no attribute " << element << "." << name;
        return "<missing>";
    }
};

class XmlReport : public treetest::Tree {
protected:
    // The base set-up comes first to build the parser and links. The directory is then made
    // because the report writer opens its file with fopen, which creates a file but no directory
    // above it.
    void SetUp() override
    {
        Tree::SetUp();
        kxtest::makeDirs("/media/ram");
    }

    // The block of the query, its header checked, parsed.
    Report query(const std::string& unit)
    {
        run(unit);
        // Checked before draining, since drainBlock() reads until the link no longer reports a
        // block being sent.
        EXPECT_TRUE(scpi_exec_sendingBlockData(&host)) << unit;
        const std::string out = drainBlock(512);
        Report r;
        // The size test guards the read of out[1] below, and a failure returns an empty Report.
        if (out.size() < 2 || out[0] != '#') {
            ADD_FAILURE() << "no decimal block header: " << out.substr(0, 20);
            return r;
        }
        // A block starts with '#', one digit giving the number of length digits, then the length.
        // For "#45120<?xml" digits is 4, length is 5120 and the payload starts at index 6.
        const std::size_t digits = static_cast<std::size_t>(out[1] - '0');
        const std::size_t length = std::stoul(out.substr(2, digits));
        const std::string xml = out.substr(2 + digits);
        // Compares everything after the header, so a trailing byte beyond the announced length
        // fails as well as a short transfer.
        EXPECT_EQ(xml.size(), length);
        r.declaration = xml.substr(0, xml.find('\n'));
        // The deleter frees the whole tree on each return path. The Report holds copies in
        // std::string, so it stays valid after the tree is gone.
        std::unique_ptr<mxml_node_t, decltype(&mxmlDelete)> doc(mxmlLoadString(nullptr, xml.c_str(), MXML_OPAQUE_CALLBACK),
                                                                mxmlDelete);
        EXPECT_NE(doc, nullptr) << xml;
        if (doc == nullptr)
            return r;
        mxml_node_t* root = mxmlFindElement(doc.get(), doc.get(), "configuration", nullptr, nullptr, MXML_DESCEND);
        EXPECT_NE(root, nullptr);
        if (root == nullptr)
            return r;
        for (mxml_node_t* n = mxmlGetFirstChild(root); n != nullptr; n = mxmlGetNextSibling(n)) {
            // The loader can place whitespace between elements in nodes of its own; these are not
            // part of the report's structure.
            if (mxmlGetType(n) != MXML_ELEMENT)
                continue;
            r.elements.emplace_back(mxmlGetElement(n));
            Attributes attrs;
            // Reading by index keeps the attributes in the order they were written, which the
            // names() comparisons depend on.
            for (int i = 0; i < mxmlElementGetAttrCount(n); i++) {
                const char* name = nullptr;
                const char* value = mxmlElementGetAttrByIndex(n, i, &name);
                attrs.emplace_back(name, value != nullptr ? value : "");
            }
            r.attributes.push_back(std::move(attrs));
            // The report carries its data in attributes, so a child node of any type, even
            // whitespace, counts as an error.
            EXPECT_EQ(mxmlGetFirstChild(n), nullptr) << r.elements.back() << " has content";
        }
        return r;
    }
};

// The expected elements in output order. The counts in the first test are matched to this list by
// position, so a new element needs an entry in both.
const std::vector<std::string> kElements = {"general",
                                            "channel_settings",
                                            "AVIO",
                                            "frequency_settings",
                                            "power_settings",
                                            "sweep_settings",
                                            "list_settings",
                                            "pulse_modulation_settings",
                                            "trigger_settings",
                                            "chirp_settings",
                                            "frequency_modulation_settings",
                                            "phase_modulation_settings",
                                            "frequency_reference_settings",
                                            "amplitude_modulation_settings",
                                            "low_frequency_output_settings"};

// Drops the values and keeps the order, so one comparison checks which attributes exist and where
// they stand.
std::vector<std::string> names(const Attributes& a)
{
    std::vector<std::string> v;
    for (const auto& p : a)
        v.push_back(p.first);
    return v;
}

// With no operations installed, flags read "0" and converted texts read "", but the attributes
// themselves stay in the report. The exception is channel_selected, which is left out.
TEST_F(XmlReport, NothingInstalledFlagsZeroTextsEmpty)
{
    const Report r = query("DIAG:CONF?");
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the declaration open.
    EXPECT_EQ(r.declaration.rfind("<?xml version=\"1.0\"", 0), 0u) << r.declaration;
    EXPECT_EQ(r.elements, kElements) << "order, and no fcp_settings";
    EXPECT_EQ(r.value("general", "variant"), "generator");
    EXPECT_EQ(names(r.of("channel_settings")),
              (std::vector<std::string>{"num_channels_supported", "rf_enabled", "blanking_supported",
                                        "blanking_enabled", "vref_supported"}));
    EXPECT_EQ(r.value("channel_settings", "num_channels_supported"), "0");
    EXPECT_EQ(names(r.of("AVIO")),
              (std::vector<std::string>{"supported", "ILS-GS_enabled", "ILS-LOC_enabled", "ILS-VOR_enabled"}));
    for (const auto& [name, value] : r.of("AVIO"))
        EXPECT_EQ(value, "0") << name;
    EXPECT_EQ(r.value("frequency_settings", "max"), "");
    EXPECT_EQ(r.value("chirp_settings", "chirp_time"), "");
    EXPECT_EQ(r.value("chirp_settings", "supported"), "0");
    EXPECT_EQ(r.value("chirp_settings", "enabled"), "0");
    EXPECT_EQ(r.value("frequency_reference_settings", "internal_reference"), "0");
    EXPECT_EQ(r.value("frequency_reference_settings", "supported"), "0");
    // Attributes per element, in the order of kElements. The 5 for channel_settings is the table's
    // six rows less channel_selected, which needs its operation installed.
    const std::vector<std::size_t> counts = {1, 5, 4, 6, 14, 12, 5, 15, 22, 20, 19, 17, 26, 14, 16};
    for (std::size_t i = 0; i < kElements.size(); i++)
        EXPECT_EQ(r.attributes[i].size(), counts[i]) << kElements[i];
    // Operations that are not installed show up as "0" or "" in the report and must not queue an
    // error.
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(kxtest::exists("/media/ram/HW_options_configuration.xml")) << "removed after the transfer";
}

TEST_F(XmlReport, InstalledOperationsAnswerInTheirAnswerForms)
{
    // The second member is a binary fraction of 2^64: 0x8000000000000000 is half of that, hence
    // the .5 in the expected text. The values are static so that captureless lambdas can return
    // their addresses.
    static const kx_freq maxFreq{6'200'000'000, 0x8000000000000000ull};
    static const kx_pow power = 0.0f;
    static const kx_time dwell = 0.01;
    SlotOverride f(Device_getFrequencyMax, [](Device*) { return &maxFreq; });
    SlotOverride p(Device_getPower, [](Device*) { return &power; });
    // The power "supported" flag depends on this setter being installed, not on the getter; the
    // report does not call it.
    SlotOverride setP(Device_setPower, [](Device*, const kx_pow*) { return 0; });
    SlotOverride rf(Device_isRfEnabled, [](Device*) { return true; });
    SlotOverride n(Device_getSourceIndexMax, [](Device*) { return int32_t{1}; });
    SlotOverride sel(Device_getDefaultSourceIndex, [](Device*) { return int32_t{0}; });
    SlotOverride dw(Device_getDwellTime, [](Device*) { return &dwell; });
    SlotOverride cnt(Device_getSweepCount, [](Device*) { return uint32_t{7}; });
    SlotOverride dev(Device_getFmDeviation, [](Device*) { return 1000.5; });
    // Only the manual chirp query is faked, which shows that one of the two chirp modes is enough
    // for both "supported" and "enabled".
    SlotOverride manual(Device_isChirpModeManual, [](Device*) { return true; });
    SlotOverride refOut(Device_isReferenceOutputEnabled, [](Device*) { return true; });
    // Fails the test if it is ever called: producing a report must not change the hardware state.
    SlotOverride ocxo(Device_enableOCXO, [](Device*) -> int {
        ADD_FAILURE() << "the report switched the OCXO";
        return 1;
    });
    const Report r = query("DIAG?");
    EXPECT_EQ(r.value("frequency_settings", "max"), "6200000000.50000000000000000000");
    EXPECT_EQ(r.value("power_settings", "power"), "0.000000");
    EXPECT_EQ(r.value("power_settings", "supported"), "1");
    EXPECT_EQ(r.value("channel_settings", "rf_enabled"), "1");
    EXPECT_EQ(r.value("channel_settings", "num_channels_supported"), "1");
    // With its operation installed, channel_selected appears in second place, ahead of rf_enabled.
    EXPECT_EQ(names(r.of("channel_settings"))[1], "channel_selected");
    EXPECT_EQ(r.value("channel_settings", "channel_selected"), "0");
    EXPECT_EQ(r.value("channel_settings", "vref_supported"), "0") << "needs both operations";
    EXPECT_EQ(r.value("sweep_settings", "dwell_time"), "1.000000E-02");
    EXPECT_EQ(r.value("sweep_settings", "sweep_count"), "7");
    EXPECT_EQ(r.value("frequency_modulation_settings", "deviation"), "1000.500000000");
    EXPECT_EQ(r.value("chirp_settings", "supported"), "1");
    EXPECT_EQ(r.value("chirp_settings", "enabled"), "1");
    EXPECT_EQ(r.value("frequency_reference_settings", "external_reference"), "1");
    EXPECT_EQ(r.value("frequency_reference_settings", "internal_reference"), "0");
    EXPECT_EQ(r.value("frequency_reference_settings", "supported"), "1");

    // The power unit of the answers applies.
    run("UNIT:POW W");
    // 0 dBm is 1 mW, so the same faked power reads 0.001000 in watts. The header form with a
    // numeric suffix reaches the same report.
    EXPECT_EQ(query("DIAG1:CONF?").value("power_settings", "power"), "0.001000");
    run("UNIT:POW DBM");
    EXPECT_TRUE(errors().empty());
}

TEST_F(XmlReport, FcpElementOnlyWithItsOperation)
{
    // The fake answers false and the element must still appear, because installation decides and
    // not the answer.
    SlotOverride fcp(Device_isFcpFreqCtrlEnabled, [](Device*) { return false; });
    const Report r = query("DIAG?");
    // ASSERT rather than EXPECT, so that back() is not read from a report of the wrong length.
    ASSERT_EQ(r.elements.size(), kElements.size() + 1);
    EXPECT_EQ(r.elements.back(), "fcp_settings");
    EXPECT_EQ(r.value("fcp_settings", "supported"), "1");
}

TEST_F(XmlReport, SetFormAndUncreatableFileSendNothing)
{
    run("DIAG:CONF");
    EXPECT_FALSE(scpi_exec_sendingBlockData(&host));
    // Reading the codes also empties the queue; the second check below expects exactly one -113
    // again.
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    // A directory where the report goes: not written, nothing sent, -113.
    kxtest::makeDirs("/media/ram/HW_options_configuration.xml");
    // fopen for writing fails on a directory, so the writer returns 0 and no block is started.
    run("DIAG:CONF?");
    EXPECT_FALSE(scpi_exec_sendingBlockData(&host));
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    // Clears the path again, since a directory left here would keep later reports from being
    // created.
    std::filesystem::remove(kxtest::hostPath("/media/ram/HW_options_configuration.xml"));
}

}  // namespace
