/*
 * Tests the unit's identity and stored settings against files in a test root. A serial number is
 * written to a file and read into memory, and the predicates, model name and option text are then
 * derived from single characters of it. That makes the order matter: nothing follows a changed
 * file until it is read again. The other tests cover the small setting files, checking the exact
 * bytes written, the result for missing or malformed content, and that each write is enclosed by
 * the write_kx and protect_kx calls.
 */
#include "device/device_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "device/device_global.h"
#include "platform/kx_shell.h"
#include "support/kx_test_root.h"
#include "tests/device/device_fresh_root.h"

namespace {

// The log has one line per shell call, so comparing the whole text also proves that no further
// call was made.
std::string callLog() { return kxtest::readFile(KX_CALL_LOG); }
void clearCallLog() { kxtest::writeFile(KX_CALL_LOG, ""); }

// The predicates work on the serial in memory, so writing the file without the re-read would leave
// them answering for the previous unit.
void useSerial(const std::string& sn)
{
    kxtest::writeFile("/korvane/dev/sn", sn);
    device_config_readSN();
}

// The model name as the device model forms it from the predicates.
std::string modelName()
{
    // TIVAR6010 is what remains when neither of the other two predicates holds; there is no check
    // for it.
    std::string n = device_config_isTivar2010() ? "TIVAR2010" : device_config_isTivar4010() ? "TIVAR4010" : "TIVAR6010";
    return device_config_usesModulations() ? n : n + "-NM";
}

std::string options()
{
    char buffer[DEVICE_CONFIG_OPTIONS_SIZE];
    // A failure here is recorded but does not stop the test; the caller then compares whatever the
    // buffer holds.
    EXPECT_EQ(device_config_getOptionsString(buffer, sizeof buffer), 0);
    return buffer;
}

}  // namespace

// The four empty classes only give the tests separate suite names; the set-up comes from
// FreshRoot.
class SerialNumber : public FreshRoot {};
class UnitFiles : public FreshRoot {};
class ModelNameExt : public FreshRoot {};
class OptionsText : public FreshRoot {};

// Without a file the built-in serial of zeros applies, to the main unit and to each channel alike.
TEST_F(SerialNumber, MissingFileGivesTheDefaultUnit)
{
    device_config_readSN();
    EXPECT_STREQ(device_config_getSN(), "000-000000000-0000");
    EXPECT_EQ(modelName(), "TIVAR6010");
    EXPECT_EQ(options(), "0");
    EXPECT_TRUE(device_config_usesModulations());
    EXPECT_FALSE(device_config_usesFp());
    EXPECT_FALSE(device_config_usesGPIB());
    EXPECT_EQ(device_config_getSourcesCount(), 1);
    for (int n = 0; n < DEVICE_CONFIG_CHANNELS; n++)
        EXPECT_STREQ(device_config_channel[n], "000-000000000-0000");
}

// The rows are filled by position, so a new field in the middle shifts the meaning of the numbers
// in every row.
struct UnitCase {
    const char* file;      // content of /korvane/dev/sn
    const char* sn;        // serial number read
    const char* model;     // name with the no-modulation suffix
    const char* options;   // *OPT?
    int fp, gpib, battery, sources, pe2, pe4, fs, minFreq8k;
};

// Counting from 0 with the dashes included, 130-033411210-0042 has 2 at index 10, which gives PE2,
// and 1 at index 11, which gives GPIB. The A at index 12 of 150-000000A0A-0001 gives the -NM
// suffix. The PE name in the text need not match the predicate's number: A at index 10 reads PE3
// while usesPE4 answers 1. Lower case is raised on reading, so g and G mean the same.
TEST_F(SerialNumber, ModelNameOptionsAndLimitPredicatesByUnit)
{
    const UnitCase cases[] = {
        {"130-033411210-0042", "130-033411210-0042", "TIVAR6010", "0,B3,GPIB,PE2", 0, 1, 1, 1, 1, 0, 0, 0},
        {"000-00000000G-0000\n", "000-00000000G-0000", "TIVAR6010", "0,8K", 0, 0, 0, 1, 0, 0, 0, 1},
        {"000-00000000g-0000", "000-00000000G-0000", "TIVAR6010", "0,8K", 0, 0, 0, 1, 0, 0, 0, 1},
        {"160-000000002-0000", "160-000000002-0000", "TIVAR4010-NM", "0", 0, 0, 0, 1, 0, 0, 0, 0},
        {"150-000000A0A-0001", "150-000000A0A-0001", "TIVAR2010-NM", "0,PE3", 0, 0, 0, 1, 0, 1, 0, 0},
        {"100-0A0000210-0002", "100-0A0000210-0002", "TIVAR6010", "0,FS,GPIB,PE2", 0, 1, 0, 1, 1, 0, 1, 0},
        {"100-300040001-0003", "100-300040001-0003", "TIVAR6010", "0,AVIO,TP", 1, 0, 0, 4, 0, 0, 0, 0},
        {"150-200080106-0004", "150-200080106-0004", "TIVAR2010", "0,PE,WFM", 1, 0, 0, 8, 0, 0, 0, 0},
        {"100-40000B730-0005", "100-40000B730-0005", "TIVAR6010", "0,B3,GPIB,PE3", 1, 1, 1, 1, 0, 0, 0, 0},
        {"100-000000300-0006", "100-000000300-0006", "TIVAR6010", "0,PE", 0, 0, 0, 1, 0, 0, 0, 0},
        {"1a0-0c0000c0a-0007", "1A0-0C0000C0A-0007", "TIVAR6010-NM", "0,FS,PE2", 0, 0, 0, 1, 1, 0, 1, 0},
    };
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.file);
        useSerial(c.file);
        EXPECT_STREQ(device_config_getSN(), c.sn);
        EXPECT_EQ(modelName(), c.model);
        EXPECT_EQ(options(), c.options);
        EXPECT_EQ(device_config_usesFp(), c.fp);
        EXPECT_EQ(device_config_usesGPIB(), c.gpib);
        EXPECT_EQ(device_config_usesBattery(), c.battery);
        EXPECT_EQ(device_config_getSourcesCount(), c.sources);
        EXPECT_EQ(device_config_usesPE2(), c.pe2);
        EXPECT_EQ(device_config_usesPE4(), c.pe4);
        EXPECT_EQ(device_config_usesOptionFs(), c.fs);
        EXPECT_EQ(device_config_usesTivarx010_Option8khz(), c.minFreq8k);
    }
}

// The predicates share one signature, so a function pointer lets a single loop run them all.
struct PredicateCase {
    const char* sn;
    int (*predicate)(void);
    int expected;
};

// Most rows set one character in a serial of zeros, so the answer can be traced to that position.
// The "orNewer" predicates are checked on both sides of their limit: at index 5, a 1 gives 0 and a
// 2 gives 1 for usesKxcont_1EorNewer. One character may feed several predicates, as the 3 at index
// 7 does.
TEST_F(SerialNumber, EveryPredicateReadsItsPosition)
{
    const PredicateCase cases[] = {
        {"006-000000000-0000", device_config_usesHICasing, 1},
        {"005-000000000-0000", device_config_usesHICasing, 0},
        {"000-200000000-0000", device_config_usesFpAt91, 1},
        {"000-300000000-0000", device_config_usesFpStm, 1},
        {"000-400000000-0000", device_config_usesFpStm, 1},
        {"000-400000000-0000", device_config_usesFpTpStm, 0},
        {"000-500000000-0000", device_config_usesFp, 0},
        {"000-020000000-0000", device_config_usesKxcont_1EorNewer, 1},
        {"000-010000000-0000", device_config_usesKxcont_1EorNewer, 0},
        {"000-020000000-0000", device_config_usesKxcont_1ForNewer, 0},
        {"000-030000000-0000", device_config_usesKxcont_1ForNewer, 1},
        {"000-040000000-0000", device_config_usesOptionFs, 1},
        {"000-0B0000000-0000", device_config_usesFS_ARM_CONT_2CorNewer, 1},
        {"000-0A0000000-0000", device_config_usesFS_ARM_CONT_2CorNewer, 0},
        {"000-0C0000000-0000", device_config_usesFS_ARM_CONT_2DorNewer, 1},
        {"000-0B0000000-0000", device_config_usesFS_ARM_CONT_2DorNewer, 0},
        {"000-002000000-0000", device_config_uses_6010_DDS_1C, 1},
        {"000-003000000-0000", device_config_uses_6010_DDS_1D, 1},
        {"000-000300000-0000", device_config_uses_6010_OUT_1E, 1},
        {"000-000400000-0000", device_config_uses_6010_OUT_1F, 1},
        {"000-000500000-0000", device_config_uses_6010_OUT_1Gto1H, 1},
        {"000-000600000-0000", device_config_uses_6010_OUT_1J, 1},
        {"000-000200000-0000", device_config_uses_zervo_fpga, 1},
        {"000-000300000-0000", device_config_isMorvDutSupply_12V_1A, 1},
        {"000-000000100-0000", device_config_usesPE1, 1},
        {"000-000000500-0000", device_config_usesPE5, 1},
        {"000-000000800-0000", device_config_usesSspe12GAtCont, 1},
        {"000-000000900-0000", device_config_usesSspe40GAtCont, 1},
        {"000-000000040-0000", device_config_usesOptionZov, 1},
        {"000-000000030-0000", device_config_usesOptionZov, 0},
        {"000-000000001-0000", device_config_usesIlsVorModulation, 1},
        {"000-000000003-0000", device_config_uses_16BitAlcDac, 1},
        {"000-00000000A-0000", device_config_usesPulseModulation, 0},
        {"000-000000003-0000", device_config_usesAmplitudeModulation, 1},
        {"0C0-000000000-0000", device_config_usesOptionAvioIdent, 1},
        {"000-040000001-0000", device_config_usesOptionAvioIdent, 1},
        {"000-000000001-0000", device_config_usesOptionAvioIdent, 0},
        {"120-000000008-0000", device_config_usesOptionNp, 1},
        {"1A0-000010000-0000", device_config_usesOptionNp, 1},
        {"1A0-000010000-0000", device_config_is_RUNEL, 1},
        {"420-000000000-0000", device_config_isTivarXXG, 1},
        {"000-00000000M-0000", device_config_usesRUNEL_OptionFS, 1},
        {"0Z0-000000000-0000", device_config_isGaltXXG, 1},
        {"9A0-000000000-0000", device_config_isPELRON22, 1},
        {"D20-000000000-0000", device_config_isNAVRILOXX, 1},
        {"110-040000000-0000", device_config_usesOptionPulseTrains, 1},
        {"110-030000000-0000", device_config_usesOptionPulseTrains, 0},
    };
    for (const PredicateCase& c : cases) {
        SCOPED_TRACE(c.sn);
        useSerial(c.sn);
        EXPECT_EQ(c.predicate(), c.expected);
    }
}

// The serial has 11 characters, so its terminator lands at index 11 and index 12 keeps the 0 of
// the default loaded beforehand. Predicates read fixed positions without checking the length: the
// 3 at index 10 still gives PE3, and the modulations follow the leftover 0.
TEST_F(SerialNumber, ShortSerialKeepsTheDefaultBehindItsTerminator)
{
    useSerial("000-0000003");
    EXPECT_STREQ(device_config_getSN(), "000-0000003");
    EXPECT_EQ(device_config_usesPE3(), 1);
    EXPECT_EQ(device_config_usesGPIB(), 0);  // the terminator matches no set
    EXPECT_EQ(device_config_usesOptionZov(), 0);
    EXPECT_EQ(device_config_sn[12], '0');  // the default's character
    EXPECT_EQ(device_config_usesModulations(), 1);
}

// An empty file and an empty first line differ: the first keeps the default serial, the second
// replaces it with an empty string.
TEST_F(SerialNumber, AFirstLineOfOnlyANewlineEmptiesIt)
{
    useSerial("\n");
    EXPECT_EQ(device_config_sn[0], '\0');
    useSerial("");
    EXPECT_STREQ(device_config_sn, "000-000000000-0000");
}

// Lines of sn_all are matched after raising their case, so snch3- fills channel 3, while SNCH9 and
// other text are passed over. The lookup by name does not raise case: snch3, an unknown channel,
// null and an empty name all get the main serial. A known channel without a line keeps the
// default.
TEST_F(SerialNumber, ChannelSerialsAndTheirNames)
{
    kxtest::writeFile("/korvane/dev/sn", "1Z0-00000000Z-0001\n");
    kxtest::writeFile("/korvane/dev/sn_all", "1Z0-00000000Z-0001\nSNCH0-1c0-00000000c-0001\nsnch3-1D0-000000005-0003\nSNCH9-X\nother\n");
    device_config_readSN();
    EXPECT_STREQ(device_config_getSubSN("SNCH0"), "1C0-00000000C-0001");
    EXPECT_STREQ(device_config_getSubSN("SNCH3"), "1D0-000000005-0003");
    EXPECT_STREQ(device_config_getSubSN("SNCH1"), "000-000000000-0000");
    EXPECT_STREQ(device_config_getSubSN("SNCH8"), "1Z0-00000000Z-0001");
    EXPECT_STREQ(device_config_getSubSN("snch3"), "1Z0-00000000Z-0001");
    EXPECT_STREQ(device_config_getSubSN(nullptr), "1Z0-00000000Z-0001");
    EXPECT_STREQ(device_config_getSubSN(""), "1Z0-00000000Z-0001");
    // 'Z' in the main serial number hands the position to the channel's own.
    EXPECT_EQ(device_config_usesOptionAvioIdent(), 1);  // channel 0 says 'C'
    EXPECT_EQ(device_config_usesOptionPhs(0), 1);       // position 12 of channel 0: 'C'
    EXPECT_EQ(device_config_usesOptionPhs(3), 1);       // '5'
    EXPECT_EQ(device_config_usesGALT_OptionFS(3), 0);
    EXPECT_EQ(device_config_usesGALT_OptionFS(1), 1);   // default '0'
}

// No read comes before the change, so setSN itself must fetch the stored serial to compare with
// the old one. The sn file gets no newline, sn_all gets one after every line, and a single
// write_kx and protect_kx pair covers both files.
TEST_F(SerialNumber, ChangeWritesBothFilesExactly)
{
    kxtest::writeFile("/korvane/dev/sn", "130-033411210-0042");
    clearCallLog();
    // Preset to a value that is neither result, to show that the function writes it.
    int changed = 7;
    EXPECT_EQ(device_config_setSN("130-033411210-0042", "130-033411210-0043", &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(kxtest::readFile("/korvane/dev/sn"), "130-033411210-0043");
    std::string all = "130-033411210-0043\n";
    for (int n = 0; n < 8; n++)
        all += "SNCH" + std::to_string(n) + "-000-000000000-0000\n";
    EXPECT_EQ(kxtest::readFile("/korvane/dev/sn_all"), all);
    EXPECT_EQ(callLog(), "write_kx\nprotect_kx\n");
    EXPECT_STREQ(device_config_getSN(), "130-033411210-0043");
}

// The SNCH3- prefix sends the new value to channel 3, but the permission still hangs on the main
// serial, which stays as it was in memory and on file.
TEST_F(SerialNumber, ChangeOfAChannelNeedsTheMainSerialAsOld)
{
    kxtest::writeFile("/korvane/dev/sn", "100-000000000-0001");
    int changed = 0;
    EXPECT_EQ(device_config_setSN("100-000000000-0001", "SNCH3-1D0-000000005-0003", &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_STREQ(device_config_getSN(), "100-000000000-0001");
    EXPECT_STREQ(device_config_getSubSN("SNCH3"), "1D0-000000005-0003");
    EXPECT_EQ(kxtest::readFile("/korvane/dev/sn"), "100-000000000-0001");
    EXPECT_NE(kxtest::readFile("/korvane/dev/sn_all").find("SNCH3-1D0-000000005-0003\n"), std::string::npos);
}

// A wrong old value must change nothing, start no shell call and print a dash where the stored
// serial would stand. The comparison is exact: the old value is not raised to upper case, so 1a0
// does not match a stored 1A0.
TEST_F(SerialNumber, WrongOldValueIsRefusedWithoutShowingTheStoredOne)
{
    kxtest::writeFile("/korvane/dev/sn", "100-000000000-0001");
    clearCallLog();
    int changed = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(device_config_setSN("100-000000000-9999", "100-000000000-0002", &changed), -113);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(out, "device_config_setSN() error: stored/old/new: -/100-000000000-9999/100-000000000-0002\n");
    EXPECT_EQ(out.find("100-000000000-0001"), std::string::npos);
    EXPECT_EQ(callLog(), "");
    // Case matters.
    EXPECT_EQ(device_config_setSN("100-000000000-0001", "100-000000000-0002", nullptr), 0);
    kxtest::writeFile("/korvane/dev/sn", "1A0-000000000-0001");
    EXPECT_EQ(device_config_setSN("1a0-000000000-0001", "1A0-000000000-0002", nullptr), -113);
}

// The limit is 32 characters, counted for a channel without its SNCH2- prefix. A newline is
// refused because sn_all is read line by line, where the rest would pass for an entry of its own.
// The check comes before write_kx, so the log stays empty and sn_all is not created.
TEST_F(SerialNumber, TooLongOrNewlineSerialsAreRefusedBeforeWriting)
{
    kxtest::writeFile("/korvane/dev/sn", "100-000000000-0001");
    clearCallLog();
    const char* bad[] = {
        "123456789012345678901234567890123",        // 33 characters
        "SNCH2-123456789012345678901234567890123",  // 33 characters for channel 2
        "100-000000000-0002\nSNCH0-X",
    };
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        int changed = 3;
        EXPECT_EQ(device_config_setSN("100-000000000-0001", b, &changed), -113);
        EXPECT_EQ(changed, 0);
    }
    EXPECT_EQ(callLog(), "");
    EXPECT_EQ(kxtest::readFile("/korvane/dev/sn"), "100-000000000-0001");
    EXPECT_FALSE(kxtest::exists("/korvane/dev/sn_all"));
    // 32 characters still fit.
    EXPECT_EQ(device_config_setSN("100-000000000-0001", "12345678901234567890123456789012", nullptr), 0);
    EXPECT_STREQ(device_config_getSN(), "12345678901234567890123456789012");
}

// In fallback mode the last group is replaced on reading, so 0042 shows as RECO, and that marked
// serial is what must be given as the old one. The file gets 0043, but it reads back as RECO,
// differs from the request and yields -113.
TEST_F(SerialNumber, FallbackModeMarksTheUnitNumber)
{
    kxtest::writeFile("/korvane/dev/sn", "130-033411210-0042");
    kxtest::writeFile("/korvane/dev/sn_all", "130-033411210-0042\n");
    fallbackEnabled = 1;
    device_config_readSN();
    EXPECT_STREQ(device_config_getSN(), "130-033411210-RECO");
    // The change is written, but the re-read marks it again, so it does not verify.
    int changed = 1;
    EXPECT_EQ(device_config_setSN("130-033411210-RECO", "130-033411210-0043", &changed), -113);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(kxtest::readFile("/korvane/dev/sn"), "130-033411210-0043");
    // The flag is global and would mark the serials read after this test.
    fallbackEnabled = 0;
}

// A failed write has to undo the change in memory as well, for the main serial and for a channel,
// or the unit would show a serial that is not stored.
TEST_F(SerialNumber, WriteFailsWhenTheDirectoryIsMissing)
{
    device_config_readSN();
    EXPECT_EQ(device_config_writeSN(), -1);
    EXPECT_EQ(device_config_setSN("000-000000000-0000", "000-000000000-0001", nullptr), -113);
    // The failed change is not kept in memory: the unit still reads as stored.
    EXPECT_STREQ(device_config_getSN(), "000-000000000-0000");
    EXPECT_EQ(device_config_setSN("000-000000000-0000", "SNCH1-100-000000000-0001", nullptr), -113);
    EXPECT_STREQ(device_config_getSubSN("SNCH1"), "000-000000000-0000");
}

// Text loads are cut to the buffer: three bytes hold "ab" and the terminator. Binary loads want
// the full size, so asking for 5 bytes of a 4-byte file gives -200. Loads make no shell calls,
// which is why the log shows three pairs for three stores.
TEST_F(UnitFiles, StoragePrimitives)
{
    kxtest::makeDirs("/korvane/dev");
    clearCallLog();
    EXPECT_EQ(device_config_storeString("/korvane/dev/x", "abc"), 0);
    EXPECT_EQ(kxtest::readFile("/korvane/dev/x"), "abc");
    char buf[3];
    EXPECT_EQ(device_config_loadString("/korvane/dev/x", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(device_config_loadString("/korvane/dev/none", buf, sizeof buf), -200);
    const uint8_t bytes[] = {1, 2, 3, 0};
    EXPECT_EQ(device_config_storeBinary("/korvane/dev/b", bytes, 4), 0);
    // The explicit length keeps the final zero byte, at which a plain C string would end.
    EXPECT_EQ(kxtest::readFile("/korvane/dev/b"), std::string("\x01\x02\x03\x00", 4));
    uint8_t back[4] = {};
    EXPECT_EQ(device_config_loadBinary("/korvane/dev/b", back, 4), 0);
    EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
    uint8_t longer[5];
    EXPECT_EQ(device_config_loadBinary("/korvane/dev/b", longer, 5), -200);
    // Writes are bracketed, also when the file cannot be opened.
    EXPECT_EQ(device_config_storeString("/korvane/nodir/x", "abc"), -200);
    EXPECT_EQ(callLog(), "write_kx\nprotect_kx\nwrite_kx\nprotect_kx\nwrite_kx\nprotect_kx\n");
}

// Values from 0 to 60 are accepted, with 60 included. Anything else in the file, such as 60.5 or
// text, becomes 0.0 but still returns 0; only a missing file returns -200, and it sets 0.0 too.
// Storing replaces an out-of-range 61 by 0 instead of refusing it.
TEST_F(UnitFiles, BootDelay)
{
    struct {
        const char* file;
        double seconds;
    } cases[] = {{"60", 60.0}, {"12.5\n", 12.5}, {"0", 0.0}, {"60.5", 0.0}, {"-1", 0.0}, {"abc", 0.0}, {"", 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        kxtest::writeFile("/korvane/dev/bootdelay", c.file);
        // A preset outside the valid range shows that the output is written in every case.
        double s = -5;
        EXPECT_EQ(device_config_loadBootDelay(&s), 0);
        EXPECT_EQ(s, c.seconds);
    }
    std::remove(kxtest::hostPath("/korvane/dev/bootdelay").c_str());
    double s = -5;
    EXPECT_EQ(device_config_loadBootDelay(&s), -200);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(device_config_storeBootDelay(12.5), 0);
    EXPECT_EQ(kxtest::readFile("/korvane/dev/bootdelay"), "12.500000");
    EXPECT_EQ(device_config_storeBootDelay(61), 0);
    EXPECT_EQ(kxtest::readFile("/korvane/dev/bootdelay"), "0.000000");
}

// Index 0 uses the bare name vcotuning and other indexes append their number, so no vcotuning0 may
// appear. For the reset counter a missing file loads as 0, yet the increment refuses to create it;
// initResetCounter has to write the four zero bytes first.
TEST_F(UnitFiles, VcoTuningAndResetCounter)
{
    kxtest::makeDirs("/korvane/dev");
    EXPECT_EQ(device_config_storeVcoTuning(0x01020304, 0), 0);
    EXPECT_EQ(device_config_storeVcoTuning(-7, 2), 0);
    int32_t v0 = 0, v2 = 0, v1 = 0;
    // Four bytes in host order.
    int32_t expected0 = 0x01020304, expected2 = -7;
    EXPECT_EQ(kxtest::readFile("/korvane/dev/vcotuning"), std::string(reinterpret_cast<const char*>(&expected0), 4));
    EXPECT_EQ(kxtest::readFile("/korvane/dev/vcotuning2"), std::string(reinterpret_cast<const char*>(&expected2), 4));
    EXPECT_FALSE(kxtest::exists("/korvane/dev/vcotuning0"));
    EXPECT_EQ(device_config_loadVcoTuning(&v0, 0), 0);
    EXPECT_EQ(device_config_loadVcoTuning(&v2, 2), 0);
    EXPECT_EQ(device_config_loadVcoTuning(&v1, 1), -200);
    EXPECT_EQ(v0, 0x01020304);
    EXPECT_EQ(v2, -7);

    EXPECT_EQ(device_config_loadResetCounter(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(device_config_incrementResetCounter(), -200);  // nothing to read: nothing written
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "counter 0\ncounter 1\n");
    EXPECT_FALSE(kxtest::exists("/korvane/dev/resetCounter"));
    EXPECT_EQ(device_config_initResetCounter(), 0);
    EXPECT_EQ(kxtest::readFile("/korvane/dev/resetCounter"), std::string(4, '\0'));
    testing::internal::CaptureStdout();
    EXPECT_EQ(device_config_incrementResetCounter(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "counter 0\ncounter 1\n");
    EXPECT_EQ(device_config_loadResetCounter(), 1);
    int32_t one = 1;
    EXPECT_EQ(kxtest::readFile("/korvane/dev/resetCounter"), std::string(reinterpret_cast<const char*>(&one), 4));
}

// The marker counts by its presence, since the file is empty. The version is settled in
// device_config_init, so it runs again after the marker appears.
TEST_F(UnitFiles, FirmwareVersionFollowsTheUpdateMarker)
{
    device_config_init();
    EXPECT_STREQ(device_config_getFWVersion(), "0.4.200");
    kxtest::writeFile("/korvane/dev/fwupdate", "");
    device_config_init();
    EXPECT_STREQ(device_config_getFWVersion(), "0.0.1");
}

// Both calls need the GPIB option, here the 1 at index 11, and return -113 without it. Addresses
// run from 0 to 30 and are stored as a plain number with a newline, so 007 becomes 7. The whole
// text must be a number apart from blanks around it. With a missing or empty file the address
// reads as 1.
TEST_F(UnitFiles, GpibAddress)
{
    char buf[16];
    useSerial("000-000000000-0000");
    EXPECT_EQ(device_config_getGPIBaddr(buf, sizeof buf), -113);
    EXPECT_EQ(device_config_setGPIBaddr("5"), -113);
    useSerial("000-000000010-0000");
    EXPECT_EQ(device_config_getGPIBaddr(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "1");
    struct {
        const char* text;
        int result;
        const char* file;
    } cases[] = {
        {"7", 0, "7\n"}, {" 30 ", 0, "30\n"}, {"0", 0, "0\n"}, {"007", 0, "7\n"}, {"31", -224, nullptr},
        {"-1", -224, nullptr}, {"abc", -224, nullptr}, {"1.5", -224, nullptr}, {"", -224, nullptr},
        {"5;rm -rf /", -224, nullptr}, {"99999999999999999999", -224, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Restored for every row, so that a refused text can be seen to leave the 12 in place.
        kxtest::writeFile("/korvane/dev/gpib", "12\n");
        EXPECT_EQ(device_config_setGPIBaddr(c.text), c.result);
        EXPECT_EQ(kxtest::readFile("/korvane/dev/gpib"), c.file ? c.file : "12\n");
    }
    kxtest::writeFile("/korvane/dev/gpib", "12\n");
    EXPECT_EQ(device_config_getGPIBaddr(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "12");
    kxtest::writeFile("/korvane/dev/gpib", "");
    EXPECT_EQ(device_config_getGPIBaddr(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "1");
}

// The text is kept in brackets, with room for 13 characters: with both brackets that makes 15,
// plus the terminator.
TEST_F(ModelNameExt, SetStoresTheBracketedText)
{
    kxtest::makeDirs("/korvane/cust");
    clearCallLog();
    testing::internal::CaptureStdout();
    EXPECT_EQ(device_config_setModelNameExt("ABC"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "device_config_setModelNameExt");
    EXPECT_EQ(kxtest::readFile("/korvane/cust/model_name_ext"), "[ABC]");
    EXPECT_EQ(callLog(), "write_kx\nprotect_kx\n");
    char buf[DEVICE_CONFIG_MODELNAMEEXT_BRACKETED_SIZE];
    EXPECT_STREQ(device_config_getModelNameExt_bracketed(buf, sizeof buf), "[ABC]");
    EXPECT_STREQ(device_config_getModelNameExt(buf, sizeof buf), "ABC");
    // A long text is cut so that the closing bracket fits.
    EXPECT_EQ(device_config_setModelNameExt("ABCDEFGHIJKLMNOPQRST"), 0);
    EXPECT_EQ(kxtest::readFile("/korvane/cust/model_name_ext"), "[ABCDEFGHIJKLM]");
    EXPECT_STREQ(device_config_modelNameExt, "[ABCDEFGHIJKLM]");
    EXPECT_STREQ(device_config_getModelNameExt_bracketed(buf, sizeof buf), "[ABCDEFGHIJKLM]");
    EXPECT_STREQ(device_config_getModelNameExt(buf, sizeof buf), "ABCDEFGHIJKLM");
    // Reading a file back keeps 14 characters at most, so the closing bracket of this text is lost
    // on loading and added again by the getter.
    device_config_loadModelNameExt();
    EXPECT_STREQ(device_config_getModelNameExt_bracketed(buf, sizeof buf), "[ABCDEFGHIJKLM]");
    // An empty text leaves no extension.
    EXPECT_EQ(device_config_setModelNameExt(""), 0);
    EXPECT_EQ(kxtest::readFile("/korvane/cust/model_name_ext"), "[]");
    EXPECT_STREQ(device_config_getModelNameExt_bracketed(buf, sizeof buf), "");
    EXPECT_STREQ(device_config_getModelNameExt(buf, sizeof buf), "");
}

// The getters treat the first stored character as the opening bracket, whatever it is, so XYZ
// gives [YZ] and a lone x gives nothing. They build their result in the caller's buffer and must
// leave the stored text as it was loaded.
TEST_F(ModelNameExt, OldFilesReadAsBeforeAndGettersArePure)
{
    char buf[DEVICE_CONFIG_MODELNAMEEXT_BRACKETED_SIZE];
    device_config_loadModelNameExt();
    EXPECT_STREQ(device_config_getModelNameExt_bracketed(buf, sizeof buf), "");
    EXPECT_STREQ(device_config_getModelNameExt(buf, sizeof buf), "");
    struct {
        const char* file;
        const char* stored;
        const char* bracketed;
        const char* plain;
    } cases[] = {
        {"[XY]", "[XY]", "[XY]", "XY"},
        {"[XY]\n", "[XY]", "[XY]", "XY"},
        {"[ABCDEFGHIJKLMNOP", "[ABCDEFGHIJKLM", "[ABCDEFGHIJKLM]", "ABCDEFGHIJKLM"},
        {"XYZ", "XYZ", "[YZ]", "YZ"},
        {"[]", "[]", "", ""},
        {"x", "x", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        kxtest::writeFile("/korvane/cust/model_name_ext", c.file);
        device_config_loadModelNameExt();
        EXPECT_STREQ(device_config_modelNameExt, c.stored);
        EXPECT_STREQ(device_config_getModelNameExt_bracketed(buf, sizeof buf), c.bracketed);
        EXPECT_STREQ(device_config_getModelNameExt(buf, sizeof buf), c.plain);
        EXPECT_STREQ(device_config_modelNameExt, c.stored);  // reading changed nothing
    }
    // A buffer that is too small cuts the text: four bytes hold "[AB" and the terminator, without
    // a closing bracket.
    char small[4];
    kxtest::writeFile("/korvane/cust/model_name_ext", "[ABCDEF]");
    device_config_loadModelNameExt();
    EXPECT_STREQ(device_config_getModelNameExt_bracketed(small, sizeof small), "[AB");
}

// This unit's text is 0,B3,GPIB,PE2, which needs 14 bytes with its terminator. Eight are refused
// with -321, and the buffer is left empty instead of holding a cut list that could pass for a
// complete one.
TEST_F(OptionsText, TooSmallABufferIsRefused)
{
    useSerial("130-033411210-0042");
    char small[8];
    EXPECT_EQ(device_config_getOptionsString(small, sizeof small), -321);
    EXPECT_STREQ(small, "");
}
