// qxflash.exe --watch under Windows, through the polling path: the plug storm of the Linux
// process test (ten units at staggered times, two pulled out while being programmed and plugged
// back, one with a fault, one FTDI device that is not a unit) played by the simulated
// FTD2XX.DLL's plug script, checked through the records and the summary.
#include "process.h"
#include "test_folders.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace wt {

namespace {

// The value of a text field in one JSON record line ("" when absent).
std::string Field(const std::string& line, const std::string& key) {
    const std::string start = "\"" + key + "\":\"";
    const std::size_t at = line.find(start);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t end = line.find('"', at + start.size());
    return line.substr(at + start.size(), end - at - start.size());
}

} // namespace

TEST(Watch, PlugStorm) {
    const Folders& folders = Stage();
    const std::string program = "\"" + JoinPath(folders.withDriver, "qxflash.exe") + "\"";
    const std::string plug = JoinPath(folders.scratch, "storm-plug.txt");
    {
        std::ofstream script(plug, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 10; ++i) {
            script << i * 150 / 1000 << "." << i * 150 % 1000 / 100 << i * 150 % 100 / 10
                   << " plug S" << i << "\n";
        }
        script << "@300 unplug S2\n+0.8 plug S2\n@500 unplug S5\n+0.8 plug S5\n0.5 plug FT\n";
    }
    const std::string flash = NewFlashFile(folders, "storm");
    for (const char* serial : {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "FT"}) {
        ::DeleteFileA(JoinPath(folders.scratch, std::string("storm-") + serial + ".flash").c_str());
    }
    const std::string report = JoinPath(folders.scratch, "storm.jsonl");
    const std::string logs = JoinPath(folders.scratch, "storm-logs");
    ::DeleteFileA(report.c_str());
    const Settings settings = {{"QXSIM_UNITS", "S0,S1,S2,S3,S4,S5,S6,S7,S8,S9,FT"},
                               {"QXSIM_UNIT_FT", "DESCRIPTION=USB Serial Cable"},
                               {"QXSIM_UNIT_S7", "FAULTS=nack@40"},
                               {"QXSIM_FLASH", "old"},
                               {"QXSIM_FLASH_FILE", flash},
                               {"QXSIM_PLUG", plug}};
    const RunResult run = RunConsole(program + " --watch --yes --max 12 --json --report \"" +
                                         report + "\" --log-dir \"" + logs + "\"",
                                     folders.scratch, settings, folders.scratch);
    if (!Expect(run.started && run.ended, "watch: the storm runs to its end", run.error)) {
        return;
    }
    ExpectEqual(run.exitCode, 1, "watch: the storm's exit status names the failures");
    std::map<std::string, std::vector<std::string>> results;
    std::ifstream in(report, std::ios::binary);
    int records = 0;
    for (std::string line; std::getline(in, line);) {
        ++records;
        results[Field(line, "serial")].push_back(Field(line, "result"));
    }
    ExpectEqual(records, 12, "watch: one record per run");
    for (int i = 0; i < 10; ++i) {
        const std::string serial = "S" + std::to_string(i);
        std::string expected = "updated";
        if (i == 2 || i == 5) {
            expected = "interrupted,updated";
        } else if (i == 7) {
            expected = "failed";
        }
        std::string got;
        for (const std::string& result : results[serial]) {
            got += (got.empty() ? "" : ",") + result;
        }
        ExpectEqual(got, expected, "watch: the runs of " + serial);
    }
    Expect(results.count("FT") == 0 && !FileExists(JoinPath(logs, "FT.log")),
           "watch: the other FTDI device has no run");
    Expect(run.output.find("FT 0x101B: ignored: not a unit (USB Serial Cable)") !=
               std::string::npos,
           "watch: the other FTDI device is shown as ignored", run.output);
    // The summary counts units, not runs: the two that were interrupted and then updated after
    // their replug are done.
    Expect(run.output.find("qxflash: 1 of 10 unit(s) not done: S7 (failed)") != std::string::npos,
           "watch: the summary counts the units and names the failed one", run.output);
    for (const char* serial : {"S2", "S5"}) {
        const std::size_t row = run.output.find(std::string("\n") + serial + " ");
        const std::size_t end = run.output.find('\n', row + 1);
        Expect(row != std::string::npos &&
                   run.output.substr(row, end - row).find("interrupted, done") != std::string::npos,
               std::string("watch: the summary shows the runs of ") + serial, run.output);
    }
}

} // namespace wt
