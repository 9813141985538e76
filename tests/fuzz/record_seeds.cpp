// Records the whole-run target's seeds from real conversations: the controller runs against the
// simulator's unit (sim/model) with one fault of the fault sweep at a time, and each reply the
// unit sends is written down in the script format of scripted_link.h: a conforming reply as part
// of a run of them, anything else as it was sent (raw bytes, a failed write or read, silence).
// Each script is then replayed through the scripted device alone, and must give the same log.
//
//   qxfuzz_record_seeds DIR     writes DIR/sim-<preset>-good and DIR/sim-<kind>-<request>
#include "config.h"
#include "faults.h"
#include "scripted_link.h"
#include "unit.h"
#include "whole_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Recording {
    qxsim::Unit unit;
    std::vector<std::uint8_t> script;
    std::uint32_t goodRun = 0; // conforming replies not yet written
    bool failed = false;       // a failure that ends the run was recorded

    void FlushGood() {
        while (goodRun > 0) {
            const std::uint32_t chunk = goodRun > 128 ? 128 : goodRun;
            script.push_back(static_cast<std::uint8_t>(chunk - 1));
            goodRun -= chunk;
        }
    }
};

bool Record(const qxfuzz::Request& request, const std::uint8_t* frame, std::uint32_t size,
            void* context) {
    auto& rec = *static_cast<Recording*>(context);
    qxfuzz::Link& link = qxfuzz::TheLink();
    const qxsim::Unit::WriteResult result = rec.unit.HostWrite(frame, size, 0);
    if (result.status != 0) {
        rec.FlushGood();
        rec.script.push_back(static_cast<std::uint8_t>(0xE0 | ((result.status - 1) & 15)));
        link.FailThisWrite(result.status);
        return true;
    }
    std::vector<std::uint8_t> reply(rec.unit.Queued());
    reply.resize(rec.unit.Take(reply.data(), reply.size(), 0));
    const std::uint32_t readFailure = rec.unit.TakeReadFailure();

    std::uint8_t conform[qxfuzz::Link::kMaxReply];
    const std::size_t length = link.Conform(request, false, conform);
    const bool conforming =
        reply.size() == length && std::equal(reply.begin(), reply.end(), conform);
    if (readFailure != 0) {
        rec.FlushGood();
        rec.script.push_back(static_cast<std::uint8_t>(0xD0 | ((readFailure - 1) & 15)));
    } else if (conforming) {
        ++rec.goodRun;
    } else if (reply.empty()) {
        rec.FlushGood();
        rec.script.push_back(0xF0);
    } else {
        rec.FlushGood();
        rec.script.push_back(static_cast<std::uint8_t>(0x80 | ((reply.size() >> 8) & 1)));
        rec.script.push_back(static_cast<std::uint8_t>(reply.size() & 0xFF));
        rec.script.insert(rec.script.end(), reply.begin(), reply.end());
    }
    if (conforming || readFailure != 0) {
        link.Conform(request, true, conform); // the scripted flash follows the unit's
    }
    link.Send(reply.data(), reply.size());
    if (readFailure != 0) {
        link.FailNextRead(readFailure);
    }
    return true;
}

// Records one conversation; false when its script does not replay to the same log.
bool RecordOne(const std::string& path, std::uint8_t setup, qxsim::FlashPreset preset,
               const std::string& faults) {
    Recording rec;
    qxsim::Config config;
    config.flash = preset;
    qxsim::LoadPreset(config, rec.unit.GetFlash());
    qxsim::FaultPlan plan;
    std::string error;
    if (!plan.Parse(faults, error)) {
        std::fprintf(stderr, "bad fault plan '%s': %s\n", faults.c_str(), error.c_str());
        return false;
    }
    rec.unit.SetFaults(plan);
    rec.script.push_back(setup);

    const std::uint8_t setupOnly[] = {setup};
    qxfuzz::TheLink().SetResponder(&Record, &rec);
    const qxfuzz::RunOutcome recorded = qxfuzz::RunWhole(setupOnly, sizeof setupOnly);
    qxfuzz::TheLink().SetResponder(nullptr, nullptr);
    rec.FlushGood();

    const qxfuzz::RunOutcome replayed = qxfuzz::RunWhole(rec.script.data(), rec.script.size());
    qxfuzz::CheckOutcome(replayed);
    if (replayed.lines != recorded.lines) {
        std::fprintf(stderr, "%s: the script does not replay to the recorded log\n", path.c_str());
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(rec.script.data()),
              static_cast<std::streamsize>(rec.script.size()));
    std::printf("%-48s %5zu bytes  %s\n", path.c_str(), rec.script.size(),
                recorded.lines.empty() ? "" : recorded.lines.back().c_str());
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 64;
    }
    const std::string dir = argv[1];
    bool ok = RecordOne(dir + "/sim-current-good", 0, qxsim::FlashPreset::Current, "") &&
              RecordOne(dir + "/sim-old-good", 1, qxsim::FlashPreset::Old, "") &&
              RecordOne(dir + "/sim-mismatch-good", 2, qxsim::FlashPreset::Mismatch, "");

    // Requests of an out-of-date update: 1 link check, 2..21 version reads, 22..23 the record,
    // 24..26 the sector erases, 27..687 block writes, 688..1348 verification reads.
    const std::uint32_t anyRequest[] = {1, 2, 21, 22, 23, 24, 27, 687, 688, 1348};
    const std::uint32_t readRequests[] = {2, 21, 688, 1000, 1348};
    for (const qxsim::FaultKindInfo& info : qxsim::kFaultKinds) {
        for (const std::uint32_t n :
             info.readsOnly
                 ? std::vector<std::uint32_t>(std::begin(readRequests), std::end(readRequests))
                 : std::vector<std::uint32_t>(std::begin(anyRequest), std::end(anyRequest))) {
            const std::string kind = info.name;
            ok = ok && RecordOne(dir + "/sim-" + kind + "-" + std::to_string(n), 1,
                                 qxsim::FlashPreset::Old, kind + "@" + std::to_string(n));
        }
    }
    return ok ? 0 : 1;
}
