// Parsing of the fault plan and which requests an entry matches.
#include "faults.h"
#include "frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qxsim::Fault;
using qxsim::FaultKind;
using qxsim::FaultPlan;

struct ValidCase {
    const char* text;
    FaultKind kind;
    Fault::Where where;
    std::uint32_t number;
    std::uint8_t command;
    std::uint32_t status;
};

class FaultParseValid : public testing::TestWithParam<ValidCase> {};

TEST_P(FaultParseValid, ParsesKindWhereAndStatus) {
    const ValidCase& c = GetParam();
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.Parse(c.text, error)) << error;
    ASSERT_EQ(plan.Faults().size(), 1u);
    const Fault& f = plan.Faults()[0];
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.where, c.where);
    if (c.where == Fault::Where::Number) {
        EXPECT_EQ(f.number, c.number);
    }
    if (c.where == Fault::Where::Command) {
        EXPECT_EQ(f.command, c.command);
    }
    EXPECT_EQ(f.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FaultParseValid,
    testing::Values(ValidCase{"nack@3", FaultKind::Nack, Fault::Where::Number, 3, 0, 4},
                    ValidCase{"badsof@all", FaultKind::BadSof, Fault::Where::All, 0, 0, 4},
                    ValidCase{"readlong@read", FaultKind::ReadLong, Fault::Where::Command, 0,
                              qxsim::kCmdRead, 4},
                    ValidCase{"noreply@erase", FaultKind::NoReply, Fault::Where::Command, 0,
                              qxsim::kCmdErase, 4},
                    ValidCase{"vanish@link", FaultKind::Vanish, Fault::Where::Command, 0,
                              qxsim::kCmdLink, 4},
                    ValidCase{"writefail:10@write", FaultKind::WriteFail, Fault::Where::Command, 0,
                              qxsim::kCmdWrite, 10},
                    ValidCase{" readfail:18@4294967295 ", FaultKind::ReadFail, Fault::Where::Number,
                              4294967295u, 0, 18}));

class FaultParseInvalid : public testing::TestWithParam<const char*> {};

TEST_P(FaultParseInvalid, IsRejectedAndKeepsThePreviousPlan) {
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.Parse("nack@1", error)) << error;
    EXPECT_FALSE(plan.Parse(GetParam(), error));
    EXPECT_FALSE(error.empty());
    ASSERT_EQ(plan.Faults().size(), 1u);
    EXPECT_EQ(plan.Faults()[0].kind, FaultKind::Nack);
}

INSTANTIATE_TEST_SUITE_P(Entries, FaultParseInvalid,
                         testing::Values("nack", "nack@", "@3", "nak@3", "nack@0", "nack@-1",
                                         "nack@4294967296", "nack@Read", "nack:4@3",
                                         "writefail:0@1", "writefail:256@1", "writefail:x@1",
                                         "nack@1,", ",nack@1", "nack@1,,badsof@2", "NACK@1"));

TEST(FaultPlan, EmptyTextClearsThePlan) {
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.Parse("nack@1,badsof@read", error)) << error;
    EXPECT_EQ(plan.Faults().size(), 2u);
    ASSERT_TRUE(plan.Parse("", error)) << error;
    EXPECT_TRUE(plan.Empty());
}

struct MatchCase {
    const char* entry;
    std::uint32_t request;
    std::uint8_t command;
    bool matches;
};

class FaultMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(FaultMatch, ByNumberAllOrCommand) {
    const MatchCase& c = GetParam();
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(plan.Parse(c.entry, error)) << error;
    EXPECT_EQ(plan.Faults()[0].Matches(c.request, c.command), c.matches);
}

INSTANTIATE_TEST_SUITE_P(Requests, FaultMatch,
                         testing::Values(MatchCase{"nack@2", 2, qxsim::kCmdRead, true},
                                         MatchCase{"nack@2", 3, qxsim::kCmdRead, false},
                                         MatchCase{"nack@all", 99, 0x7F, true},
                                         MatchCase{"nack@erase", 7, qxsim::kCmdErase, true},
                                         MatchCase{"nack@erase", 7, qxsim::kCmdWrite, false},
                                         MatchCase{"nack@link", 1, qxsim::kCmdLink, true}));

TEST(FaultKinds, NamesListEveryKindOnceAndMarkTheReadOnlyOnes) {
    EXPECT_EQ(qxsim::FaultKindNames(), "nack,badcode,badsof,badeof,short,noreply,oversize,"
                                       "readshort,readlong,writefail,readfail,vanish");
    for (const qxsim::FaultKindInfo& info : qxsim::kFaultKinds) {
        const std::string name = info.name;
        EXPECT_EQ(info.readsOnly, name == "readshort" || name == "readlong") << name;
        FaultPlan plan;
        std::string error;
        EXPECT_TRUE(plan.Parse(name + "@1", error)) << name << ": " << error;
    }
}

} // namespace
