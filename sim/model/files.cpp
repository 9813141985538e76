// Flash file and statistics file.
#include "files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace qxsim {

namespace {
std::string Milliseconds(std::uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ns / 1000000),
                  static_cast<unsigned long long>(ns / 1000 % 1000));
    return text;
}
} // namespace

bool WriteFileAtomically(const std::string& path, const char* data, std::size_t size) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out.write(data, static_cast<std::streamsize>(size));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    // Replaces an existing target in one step on both POSIX and Windows.
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

FlashFileLoad LoadFlashFile(const std::string& path, Flash& flash) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return FlashFileLoad::Missing;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size != static_cast<std::streamoff>(kFlashSize)) {
        return FlashFileLoad::WrongSize;
    }
    in.seekg(0, std::ios::beg);
    Flash loaded;
    in.read(reinterpret_cast<char*>(loaded.Data()), kFlashSize);
    if (in.gcount() != static_cast<std::streamsize>(kFlashSize)) {
        return FlashFileLoad::WrongSize;
    }
    flash = std::move(loaded);
    return FlashFileLoad::Loaded;
}

bool SaveFlashFile(const std::string& path, const Flash& flash) {
    return WriteFileAtomically(path, reinterpret_cast<const char*>(flash.Data()), kFlashSize);
}

bool FlashFileWritable(const std::string& path, std::string& reason) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // The permission bits, not this process's access: a file marked read-only stays so for a
    // user who could override it (root).
    constexpr fs::perms anyWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if (!error && fs::exists(status) && (status.permissions() & anyWrite) == fs::perms::none) {
        reason = "the flash file '" + path + "' is read-only";
        return false;
    }
    // The file is saved through a temporary file beside it.
    const std::string probe = path + ".tmp";
    const bool existed = fs::exists(probe, error);
    if (!std::ofstream(probe, std::ios::binary | std::ios::app)) {
        reason = "the flash file '" + path + "' can't be written (no new file in its folder)";
        return false;
    }
    if (!existed) {
        fs::remove(probe, error);
    }
    return true;
}

std::string FormatStats(const UnitStats& stats, Timing timing) {
    std::string text;
    text += "requests=" + std::to_string(stats.requests) + "\n";
    text += "bytes_out=" + std::to_string(stats.bytesOut) + "\n";
    text += "bytes_in=" + std::to_string(stats.bytesIn) + "\n";
    text += "wire_ms=" + Milliseconds(stats.wireNs) + "\n";
    text += "flash_ms=" + Milliseconds(stats.flashNs) + "\n";
    text += "floor_ms=" + Milliseconds(stats.wireNs + stats.flashNs) + "\n";
    if (stats.bridge) {
        text += "bridge_ms=" + Milliseconds(stats.bridgeNs) + "\n";
    }
    text += std::string("timing=") + (timing == Timing::Real ? "real" : "instant") + "\n";
    return text;
}

bool SaveStats(const std::string& path, const UnitStats& stats, Timing timing) {
    const std::string text = FormatStats(stats, timing);
    return WriteFileAtomically(path, text.data(), text.size());
}

} // namespace qxsim
