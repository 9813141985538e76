// Plug scripts: what the parser accepts and refuses, and the timeline a script gives each serial,
// including the request-triggered unplug and the events that wait for it.
#include "plug_script.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qxsim::PlugScript;
using qxsim::PlugState;

struct RefusedCase {
    const char* text;
    const char* error;
};

class PlugScriptRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(PlugScriptRefuses, NamesTheLineAndTheReason) {
    PlugScript script;
    std::string error;
    EXPECT_FALSE(script.Parse(GetParam().text, error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_TRUE(script.Events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlugScriptRefuses,
    testing::Values(
        RefusedCase{"0 plug", "line 1: expected 'WHEN plug SERIAL' or 'WHEN unplug SERIAL'"},
        RefusedCase{"0 plug QA\n1 pull QA", "line 2: 'pull' is not plug or unplug"},
        RefusedCase{"x plug QA", "line 1: 'x' is not seconds (1.5), +seconds or @N"},
        RefusedCase{"1.2345 plug QA", "line 1: '1.2345' is not seconds (1.5), +seconds or @N"},
        RefusedCase{"1. plug QA", "line 1: '1.' is not seconds (1.5), +seconds or @N"},
        RefusedCase{"-1 plug QA", "line 1: '-1' is not seconds (1.5), +seconds or @N"},
        RefusedCase{"0 plug QA\n@0 unplug QA",
                    "line 2: '@0' is not @N with a request number N >= 1"},
        RefusedCase{"@5 plug QA", "line 1: only an unplug can wait for a request"},
        RefusedCase{"0 plug Q/A", "line 1: a serial number has 1..15 letters, digits, '-' or '_'"},
        RefusedCase{"0 plug QA\n1 plug QA", "line 2: QA is already plugged in"},
        RefusedCase{"# none yet\n\n1 unplug QA", "line 3: QA is not plugged in"}));

TEST(PlugScript, AcceptsCommentsBlankLinesAndEveryForm) {
    PlugScript script;
    std::string error;
    ASSERT_TRUE(script.Parse("# a storm\n\n 0 plug QA  # first\n0.25\tplug QB\n"
                             "@300 unplug QA\n+1.5 plug QA\r\n2 unplug QB\n",
                             error))
        << error;
    ASSERT_EQ(script.Events().size(), 5u);
    EXPECT_EQ(script.Events()[1].ms, 250);
    EXPECT_EQ(script.Events()[2].request, 300u);
    EXPECT_EQ(script.Events()[3].when, qxsim::PlugEvent::When::After);
    EXPECT_EQ(script.Events()[3].ms, 1500);
    EXPECT_EQ(script.Events()[3].line, 6u);
    EXPECT_EQ(script.Serials(), (std::vector<std::string>{"QA", "QB"}));
}

struct TimelineCase {
    const char* name;
    std::int64_t nowMs;
    PlugScript::Triggered triggered;
    bool plugged;
    std::uint32_t plugIns;
    std::uint32_t unplugAtRequest; // 0: no request-triggered unplug pending
};

class PlugTimeline : public testing::TestWithParam<TimelineCase> {};

// QA: in at 1 s, out as its 300th request arrives, back 0.5 s later, out at 10 s.
// QB: in at 2 s, out at 1 s (waits for its plug: never before it), back 0.25 s later.
constexpr const char* kScript = "1 plug QA\n"
                                "@300 unplug QA\n"
                                "+0.5 plug QA\n"
                                "10 unplug QA\n"
                                "2 plug QB\n"
                                "1 unplug QB\n"
                                "+0.25 plug QB\n";

TEST_P(PlugTimeline, GivesEachSerialItsState) {
    PlugScript script;
    std::string error;
    ASSERT_TRUE(script.Parse(kScript, error)) << error;
    const TimelineCase& c = GetParam();
    const std::string serial = std::string(c.name).substr(0, 2);
    const PlugState state = script.StateAt(serial, c.nowMs, c.triggered);
    EXPECT_EQ(state.plugged, c.plugged);
    EXPECT_EQ(state.plugIns, c.plugIns);
    EXPECT_EQ(state.pendingEvent.has_value(), c.unplugAtRequest != 0);
    EXPECT_EQ(state.unplugAtRequest, c.unplugAtRequest);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlugTimeline,
    testing::Values(TimelineCase{"QA_BeforeItsPlug", 999, {}, false, 0, 0},
                    TimelineCase{"QA_Plugged", 1000, {}, true, 1, 300},
                    TimelineCase{"QA_StaysUntilTheRequest", 60000, {}, true, 1, 300},
                    TimelineCase{"QA_PulledByTheRequest", 3200, {{1, 3000}}, false, 1, 0},
                    TimelineCase{"QA_TriggerLaterThanNow", 2000, {{1, 3000}}, true, 1, 300},
                    TimelineCase{"QA_BackAfterTheDelay", 3500, {{1, 3000}}, true, 2, 0},
                    TimelineCase{"QA_OutAtTen", 10000, {{1, 3000}}, false, 2, 0},
                    TimelineCase{"QA_LateTriggerDelaysTheRest", 10500, {{1, 10200}}, false, 1, 0},
                    TimelineCase{"QA_LateTriggerPushesTheRest", 10700, {{1, 10200}}, false, 2, 0},
                    TimelineCase{"QB_UnplugWaitsForThePlug", 2000, {}, false, 1, 0},
                    TimelineCase{"QB_BackAfterIt", 2250, {}, true, 2, 0},
                    TimelineCase{"QC_NotInTheScript", 0, {}, true, 0, 0}),
    [](const testing::TestParamInfo<TimelineCase>& info) { return info.param.name; });

} // namespace
