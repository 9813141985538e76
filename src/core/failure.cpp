// The failure table's names and areas.
#include "failure.h"

#include <cstring>
#include <iterator>

namespace {

struct FailureRow {
    const char* name;
    ErrorArea area;
};

constexpr FailureRow kFailureRows[] = {
#define QX_FAILURE_ROW(id, name, area) {name, ErrorArea::area},
    QX_FAILURES(QX_FAILURE_ROW)
#undef QX_FAILURE_ROW
};

} // namespace

const char* FailureName(Failure failure) {
    const auto index = static_cast<std::size_t>(failure);
    return index < std::size(kFailureRows) ? kFailureRows[index].name : "unknown";
}

bool FailureFromName(const char* name, Failure& failure) {
    if (name == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < std::size(kFailureRows); ++i) {
        if (std::strcmp(kFailureRows[i].name, name) == 0) {
            failure = static_cast<Failure>(i);
            return true;
        }
    }
    return false;
}

ErrorArea AreaOf(Failure failure) {
    const auto index = static_cast<std::size_t>(failure);
    return index < std::size(kFailureRows) ? kFailureRows[index].area : ErrorArea::Other;
}

bool IsNoUnitFound(Failure failure) {
    return failure == Failure::NoDevices || failure == Failure::DescriptionNotFound ||
           failure == Failure::SerialNotFound;
}

bool IsUnitInUse(Failure failure) {
    return failure == Failure::SerialInUse || failure == Failure::NodeInUse;
}
