// Run-time library loading for both platforms: the system's loader, with the driver recorder in
// between when QXFLASH_RECORD asks for a recording.
#include "platform.h"
#include "platform_internal.h"
#include "record/recorder.h"

#include <cstdlib>

namespace plat {

namespace {
const qxrec::Loader kSystemLoader{SystemLoadLibrary, SystemGetProcAddress, SystemFreeLibrary};
} // namespace

LibraryHandle LoadLibraryA(const char* fileName) {
    return qxrec::Recorder::Instance().Load(fileName, std::getenv(qxrec::kRecordVariable),
                                            kSystemLoader);
}

Procedure GetProcAddress(LibraryHandle library, const char* name) {
    return qxrec::Recorder::Instance().GetProcAddress(library, name, kSystemLoader);
}

void FreeLibrary(LibraryHandle library) {
    qxrec::Recorder::Instance().FreeLibrary(library, kSystemLoader);
}

} // namespace plat
