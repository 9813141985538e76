// The fault plan: which requests get a faulty answer, and how.
//
// Syntax (QXSIM_FAULTS): comma-separated entries `kind@where` or `kind:status@where`, where `where`
// is a 1-based request number, `all`, or a command name (`link`, `read`, `write`, `erase`). The
// `:status` option (a driver status, 1..255) exists for writefail and readfail only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qxsim {

enum class FaultKind {
    Nack,
    BadCode,
    BadSof,
    BadEof,
    Short,
    NoReply,
    Oversize,
    ReadShort,
    ReadLong,
    WriteFail,
    ReadFail,
    Vanish,
};

struct FaultKindInfo {
    FaultKind kind;
    const char* name;
    bool readsOnly;     // applies only to read requests that would be answered with ACK
    bool replacesReply; // the request's flash change is not carried out
    bool takesStatus;   // accepts the `:status` option
};

inline constexpr FaultKindInfo kFaultKinds[] = {
    {FaultKind::Nack, "nack", false, true, false},
    {FaultKind::BadCode, "badcode", false, true, false},
    {FaultKind::BadSof, "badsof", false, true, false},
    {FaultKind::BadEof, "badeof", false, true, false},
    {FaultKind::Short, "short", false, true, false},
    {FaultKind::NoReply, "noreply", false, true, false},
    {FaultKind::Oversize, "oversize", false, true, false},
    {FaultKind::ReadShort, "readshort", true, false, false},
    {FaultKind::ReadLong, "readlong", true, false, false},
    {FaultKind::WriteFail, "writefail", false, false, true},
    {FaultKind::ReadFail, "readfail", false, false, true},
    {FaultKind::Vanish, "vanish", false, false, false},
};

// The status that writefail and readfail return unless told otherwise (the driver's I/O error).
constexpr std::uint32_t kDefaultFailStatus = 4;

const FaultKindInfo& InfoOf(FaultKind kind);
// The names of all kinds, comma-separated, in the order of kFaultKinds.
const std::string& FaultKindNames();

struct Fault {
    enum class Where { Number, All, Command };

    FaultKind kind = FaultKind::Nack;
    Where where = Where::All;
    std::uint32_t number = 0; // for Where::Number
    std::uint8_t command = 0; // for Where::Command
    std::uint32_t status = kDefaultFailStatus;

    bool Matches(std::uint32_t request, std::uint8_t code) const;
};

class FaultPlan {
  public:
    // Parses `text`; "" is the empty plan. On error returns false, leaves the plan unchanged and
    // describes the problem in `error`.
    bool Parse(std::string_view text, std::string& error);
    bool Empty() const { return faults_.empty(); }
    const std::vector<Fault>& Faults() const { return faults_; }

  private:
    std::vector<Fault> faults_;
};

} // namespace qxsim
