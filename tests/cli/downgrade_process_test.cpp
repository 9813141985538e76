// No silent downgrade, as a script and a station meet it: --yes, --all and --watch leave a unit
// that is newer than the release as it is, end its run refused with exit status 3 and a record
// that says so, and program it with --allow-downgrade.
#include "qxflash_process.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace {

using qxtest::LinesOf;
using qxtest::Result;
using qxtest::RunQxflash;

// Both tests search for this one text, in the single run's error output and in the lines of the
// runs over several units. v2.00 is the version Units gives QB and v1.20 the release, so a new
// release changes this text and the version bytes expected at the end.
const char* kRefused =
    "refused: the unit has v2.00, newer than the release v1.20; --allow-downgrade installs v1.20";

std::string VersionOf(const std::string& flash) {
    // The version record is the last four bytes: 0x40000 - 0x3FFFC = 4. The size is checked first
    // because substr throws when its start lies past the end. The ten-character placeholder can't
    // equal a four-byte record, so a file of the wrong size fails the comparison.
    return flash.size() == 0x40000 ? flash.substr(0x3FFFC) : std::string("(no flash)");
}

// QA is older than the release, QB newer.
std::string Units(const qxtest::ScratchDir& dir) {
    return "QXSIM_UNITS=QA,QB QXSIM_FLASH=old QXSIM_UNIT_QB='FLASH=version:0200' "
           "QXSIM_FLASH_FILE=" +
           dir.File("flash.bin");
}

TEST(Downgrade, OneRunIsRefusedBeforeAnyWrite) {
    qxtest::ScratchDir dir;
    const Result r = RunQxflash(Units(dir), "--serial QB --yes --json");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("qxflash: ") + kRefused + "; nothing was written"),
              std::string::npos)
        << r.err;
    // parse throws on text around the JSON value, so this also shows that standard output holds
    // the record alone.
    const nlohmann::json record = nlohmann::json::parse(r.out);
    EXPECT_EQ(record["result"], "refused");
    EXPECT_EQ(record["version_after"], "2.00");
    // The length is given because the record ends in a zero byte, where a string made from the
    // bare literal would stop after three bytes.
    EXPECT_EQ(VersionOf(qxtest::ReadText(dir.File("flash-QB.bin"))),
              std::string("\x73\x13\x02\x00", 4));

    const Result check = RunQxflash(Units(dir), "--serial QB --check --allow-downgrade");
    EXPECT_EQ(check.status, 64) << check.err;
}

TEST(Downgrade, AllAndWatchLeaveTheNewerUnitAlone) {
    qxtest::ScratchDir dir;
    const Result all = RunQxflash(Units(dir), "--all --yes --log-dir " + dir.File("all") +
                                                  " --json --report " + dir.File("all.jsonl"));
    // One refused unit makes the whole run end with 3, although QA was updated.
    EXPECT_EQ(all.status, 3) << all.out << all.err;
    EXPECT_NE(all.out.find(std::string("QB      v2.00   ") + kRefused), std::string::npos)
        << all.out;
    EXPECT_EQ(LinesOf(all.out).back(), "qxflash: 1 of 2 unit(s) not done: QB (refused)");
    const std::vector<std::string> records = LinesOf(qxtest::ReadText(dir.File("all.jsonl")));
    ASSERT_EQ(records.size(), 2U);
    // Each record as its run ends: in either order.
    std::map<std::string, std::string> results;
    for (const std::string& line : records) {
        const nlohmann::json record = nlohmann::json::parse(line);
        // Two records with the same serial would collapse into one entry and fail the comparison
        // below.
        results[record["serial"].get<std::string>()] = record["result"].get<std::string>();
    }
    EXPECT_EQ(results, (std::map<std::string, std::string>{{"QA", "updated"}, {"QB", "refused"}}));
    EXPECT_EQ(VersionOf(qxtest::ReadText(dir.File("flash-QB.bin"))),
              std::string("\x73\x13\x02\x00", 4));

    const Result watch =
        RunQxflash(Units(dir), "--watch --yes --max 2 --log-dir " + dir.File("watch"));
    EXPECT_EQ(watch.status, 3) << watch.out << watch.err;
    EXPECT_NE(watch.out.find(std::string("QB: ") + kRefused), std::string::npos) << watch.out;
    EXPECT_EQ(VersionOf(qxtest::ReadText(dir.File("flash-QB.bin"))),
              std::string("\x73\x13\x02\x00", 4));

    const Result allowed =
        RunQxflash(Units(dir), "--all --yes --allow-downgrade --log-dir " + dir.File("allowed"));
    EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
    // This record ends in 0x20, not zero, so the bare literal is complete.
    EXPECT_EQ(VersionOf(qxtest::ReadText(dir.File("flash-QB.bin"))), "\x73\x13\x01\x20");
}

} // namespace
