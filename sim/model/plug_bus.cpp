// The plug script's clock and journal, shared between processes.
#include "plug_bus.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qxsim {

namespace {

std::int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

} // namespace

bool PlugBus::Load(const std::string& path, const std::vector<std::string>& serials,
                   std::string& error) {
    const auto fail = [&](const std::string& reason) {
        error = "QXSIM_PLUG: " + reason;
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("cannot read '" + path + "'");
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string problem;
    if (!script_.Parse(text.str(), problem)) {
        return fail(path + " " + problem);
    }
    for (const PlugEvent& event : script_.Events()) {
        if (std::find(serials.begin(), serials.end(), event.serial) == serials.end()) {
            return fail(path + " line " + std::to_string(event.line) + ": no unit " + event.serial);
        }
        usesRequests_ = usesRequests_ || event.when == PlugEvent::When::AtRequest;
    }
    journal_ = path + ".events";
    const char* origin = std::getenv(kPlugOriginVariable);
    char* end = nullptr;
    const long long inherited = origin != nullptr ? std::strtoll(origin, &end, 10) : 0;
    if (origin != nullptr && *origin != '\0' && end != nullptr && *end == '\0') {
        originMs_ = inherited;
    } else {
        originMs_ = WallMs();
        SetVariable(kPlugOriginVariable, std::to_string(originMs_));
        std::ofstream emptied(journal_, std::ios::binary | std::ios::trunc);
    }
    return true;
}

std::int64_t PlugBus::NowMs() const {
    return pinned_ ? *pinned_ : WallMs() - originMs_;
}

void PlugBus::ReadJournal() {
    std::error_code failed;
    const std::uintmax_t size = std::filesystem::file_size(journal_, failed);
    if (failed || size == journalSize_) {
        return;
    }
    std::ifstream in(journal_, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::size_t event = 0;
        std::int64_t ms = 0;
        if (fields >> event >> ms) {
            triggered_.emplace(event, ms);
        }
    }
    journalSize_ = size;
}

PlugState PlugBus::StateOf(const std::string& serial) {
    if (usesRequests_) {
        ReadJournal();
    }
    return script_.StateAt(serial, NowMs(), triggered_);
}

void PlugBus::Trigger(std::size_t event) {
    const std::int64_t now = NowMs();
    triggered_.emplace(event, now);
    std::ofstream out(journal_, std::ios::binary | std::ios::app);
    out << event << ' ' << now << '\n';
}

void PlugBus::Note(const char* what, const std::string& serial, std::uint32_t plugIns) {
    if (!script_.Mentions(serial)) {
        return;
    }
    std::ofstream out(journal_, std::ios::binary | std::ios::app);
    out << what << ' ' << serial << ' ' << plugIns << ' ' << NowMs() << '\n';
}

} // namespace qxsim
