// The station loop in-process with a scripted device watch on simulated time and a scripted
// technician, its workers real qxflash processes against the simulator: the questions it asks,
// a "no" that starts nothing, units connected at the start left alone until replugged, and a
// device that is not a unit never getting a worker.
#include "Cuqxport.h"
#include "cli_options.h"
#include "scratch_dir.h"
#include "watch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using plat::DeviceEvent;

// Hands out scripted events at their simulated times; time jumps to each deadline.
class ScriptedWatch : public plat::DeviceWatch, public plat::WatchClock {
  public:
    explicit ScriptedWatch(std::vector<DeviceEvent> script) : script_(std::move(script)) {}

    bool Next(std::int64_t deadlineMs, std::vector<DeviceEvent>& events) override {
        events.clear();
        if (next_ < script_.size() && script_[next_].atMs <= deadlineMs) {
            now_ = std::max(now_, script_[next_].atMs);
            while (next_ < script_.size() && script_[next_].atMs <= now_) {
                events.push_back(script_[next_++]);
            }
            return true;
        }
        now_ = std::max(now_, deadlineMs);
        if (next_ == script_.size()) {
            std::this_thread::yield(); // the workers are real processes
        }
        return true;
    }
    void Wake() override {}
    void LookNow() override {}
    WatchClock& Clock() override { return *this; }
    std::int64_t NowMs() override { return now_; }
    void WaitUntil(std::int64_t deadlineMs) override { now_ = std::max(now_, deadlineMs); }

  private:
    std::vector<DeviceEvent> script_;
    std::size_t next_ = 0;
    std::int64_t now_ = 0;
};

DeviceEvent Arrives(std::int64_t ms, const char* serial, const char* description,
                    std::uint32_t location) {
    return {DeviceEvent::Kind::Arrived, {serial, description, location, ""}, ms, ms};
}
DeviceEvent Leaves(std::int64_t ms, const char* serial) {
    return {DeviceEvent::Kind::Left, {serial, "", 0, ""}, ms, ms};
}

class WatchHost : public testing::Test {
  protected:
    void SetUp() override {
        setenv("LD_LIBRARY_PATH", QXSIM_DIR, 1);
        setenv("QXSIM_UNITS", "QA,QB,CB", 1);
        setenv("QXSIM_UNIT_CB", "DESCRIPTION=USB Serial Cable", 1);
        unsetenv("QXSIM_FLASH_FILE");
        unsetenv("QXSIM_PLUG");
    }

    int Run(ScriptedWatch& watch, const std::vector<bool>& answers, int max, bool yes = false) {
        qxcli::WatchConfig config;
        config.options.watch = true;
        config.options.yes = yes;
        config.options.json = true;
        config.options.max = max;
        config.options.logDir = dir_.File("logs");
        config.program = QXFLASH_EXE;
        config.toolVersion = "test";
        config.human = human_;
        config.ask = [this, answers](const std::string& question) {
            questions_.push_back(question);
            return questions_.size() <= answers.size() && answers[questions_.size() - 1];
        };
        config.record = [this](const std::string& line) {
            records_.push_back(nlohmann::json::parse(line));
            return true;
        };
        config.watch = &watch;
        config.isUnit = ::IsUnitDescription;
        config.stopRequested = [] { return false; };
        return qxcli::RunWatch(config);
    }

    qxtest::ScratchDir dir_;
    std::FILE* human_ = stdout;
    std::vector<std::string> questions_;
    std::vector<nlohmann::json> records_;
};

TEST_F(WatchHost, ANoAtTheStartStartsNothing) {
    ScriptedWatch watch({Arrives(1000, "QB", "KVR Vantor Voro", 0x1012)});
    EXPECT_EQ(Run(watch, {false}, 1), qxcli::kExitPaused);
    EXPECT_EQ(questions_, std::vector<std::string>{qxcli::kWatchQuestion});
    EXPECT_TRUE(records_.empty());
}

TEST_F(WatchHost, AUnitConnectedAtTheStartWaitsForItsReplugAndAnotherDeviceIsIgnored) {
    ScriptedWatch watch({Arrives(0, "QA", "KVR Vantor Voro", 0x1011),
                         Arrives(100, "CB", "USB Serial Cable", 0x1013),
                         Arrives(1000, "QB", "KVR Vantor Voro", 0x1012), Leaves(2000, "QA"),
                         Arrives(3000, "QA", "KVR Vantor Voro", 0x1011)});
    EXPECT_EQ(Run(watch, {true, false}, 2), qxcli::kExitCompleted);
    EXPECT_EQ(questions_,
              (std::vector<std::string>{qxcli::kWatchQuestion,
                                        "update the 1 unit(s) connected now as well? [y/N] "}));
    ASSERT_EQ(records_.size(), 2u);
    // The two run side by side: either may end first.
    const bool qbFirst = records_[0]["serial"] == "QB";
    const nlohmann::json& qb = records_[qbFirst ? 0 : 1];
    const nlohmann::json& qa = records_[qbFirst ? 1 : 0];
    EXPECT_EQ(qb["serial"], "QB");
    EXPECT_EQ(qb["result"], "updated");
    EXPECT_EQ(qb["plug_in"], 1);
    EXPECT_EQ(qa["serial"], "QA");
    EXPECT_EQ(qa["result"], "updated");
    EXPECT_EQ(qa["plug_in"], 2); // not its first plug-in: the one at the start was left alone
    EXPECT_EQ(qa["location"], 0x1011);
}

// The summary lists every unit once, the one left alone at the start too, and counts units; a
// unit left alone does not make the station's end a failure.
TEST_F(WatchHost, TheSummaryListsAUnitLeftAloneAndCountsUnits) {
    const std::string shown = dir_.File("human.txt");
    std::FILE* file = std::fopen(shown.c_str(), "w");
    ASSERT_NE(file, nullptr);
    human_ = file;
    ScriptedWatch watch({Arrives(0, "QA", "KVR Vantor Voro", 0x1011),
                         Arrives(100, "CB", "USB Serial Cable", 0x1013),
                         Arrives(1000, "QB", "KVR Vantor Voro", 0x1012)});
    const int status = Run(watch, {true, false}, 1);
    std::fclose(file);
    EXPECT_EQ(status, qxcli::kExitCompleted);
    const std::string out = qxtest::ReadText(shown);
    const std::string table = out.substr(out.find("SERIAL  BEFORE  RESULT"));
    EXPECT_NE(table.find("\nQA      -       left alone: connected at the start  -     "),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("\nQB      v1.10   done: updated                       done  "),
              std::string::npos)
        << table;
    EXPECT_EQ(table.find("CB"), std::string::npos) << table;
    EXPECT_NE(table.find("\nqxflash: 1 of 2 unit(s) done, 1 left alone\n"), std::string::npos)
        << table;
}

TEST_F(WatchHost, YesTakesTheUnitsConnectedAtTheStartWithoutAsking) {
    ScriptedWatch watch({Arrives(0, "QA", "KVR Vantor Voro", 0x1011),
                         Arrives(0, "CB", "USB Serial Cable", 0x1013)});
    // --yes: the technician is not asked, QA is updated, CB never gets a worker.
    EXPECT_EQ(Run(watch, {}, 1, true), qxcli::kExitCompleted);
    EXPECT_TRUE(questions_.empty());
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(records_[0]["serial"], "QA");
    EXPECT_TRUE(qxtest::ReadText(dir_.File("logs/CB.log")).empty());
}

} // namespace
