// The driver stack: the backend choice, FTDI's library with the kernel backend behind it, and
// the Linux registry of built-in modules (driver_stack.h).
#include "driver_stack.h"

#include "backend_variable.h"

#include "kernel_d2xx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plat {

namespace tty {

namespace {

// The one library in use behind the stack's entry points, which have no context argument: its
// entry points, shared by every module of the stack that holds it.
struct Library {
    std::mutex mutex;
    int loads = 0;
    Procedure entries[kD2xxEntryCount] = {};
    // The last device list: the library's records first, then the kernel's units it lacks.
    FT_DWORD libraryCount = 0;
    std::vector<std::size_t> kernelExtras; // indices into the kernel's scan
};

Library& Lib() {
    static Library library;
    return library;
}

// The last device list's two parts, taken together: the library's count and the kernel's extras.
std::pair<FT_DWORD, std::vector<std::size_t>> LastList() {
    Library& lib = Lib();
    const std::lock_guard<std::mutex> lock(lib.mutex);
    return {lib.libraryCount, lib.kernelExtras};
}

template <D2xxEntry E> typename D2xxEntryInfo<E>::Pointer LibraryEntry() {
    return reinterpret_cast<typename D2xxEntryInfo<E>::Pointer>(Lib().entries[D2xxIndex(E)]);
}

// A call on a handle goes to whichever side opened it.
template <D2xxEntry E, auto KernelFn> struct OnHandle;
template <D2xxEntry E, typename... Args, FT_STATUS (*KernelFn)(FT_HANDLE, Args...)>
struct OnHandle<E, KernelFn> {
    static FT_STATUS FTAPI Call(FT_HANDLE handle, Args... args) {
        if (KernelOwns(handle)) {
            return KernelFn(handle, args...);
        }
        // An optional entry point that the library lacks is still there for the kernel's ports.
        const auto libraryFn = LibraryEntry<E>();
        return libraryFn != nullptr ? libraryFn(handle, args...) : FT_NOT_SUPPORTED;
    }
};

FT_STATUS FTAPI StackCreateDeviceInfoList(FT_DWORD* numDevs) {
    Library& lib = Lib();
    FT_DWORD libraryCount = 0;
    const FT_STATUS status = LibraryEntry<D2xxEntry::CreateDeviceInfoList>()(&libraryCount);
    FT_DWORD kernelCount = 0;
    KernelCreateDeviceInfoList(&kernelCount);
    std::vector<std::size_t> extras;
    // A count beyond any machine's is passed on for the port to refuse, not allocated here.
    if (kernelCount > 0 && libraryCount <= kMaxListedDevices) {
        // A unit that both see is listed once, as the library lists it (same serial number).
        std::vector<FT_DEVICE_LIST_INFO_NODE> records(status == FT_OK ? libraryCount : 0);
        FT_DWORD filled = static_cast<FT_DWORD>(records.size());
        if (!records.empty() &&
            LibraryEntry<D2xxEntry::GetDeviceInfoList>()(records.data(), &filled) != FT_OK) {
            filled = 0;
        }
        records.resize(std::min<std::size_t>(filled, records.size()));
        const std::vector<std::string> serials = ScannedSerials();
        for (std::size_t i = 0; i < serials.size(); ++i) {
            const std::string& serial = serials[i];
            // The library's record holds the first 15 or 16 bytes of a longer serial number.
            const bool listed = std::any_of(records.begin(), records.end(), [&](const auto& r) {
                const std::string field(r.SerialNumber, strnlen(r.SerialNumber, 16));
                return serial == field ||
                       (field.size() >= 15 && serial.compare(0, field.size(), field) == 0);
            });
            if (!listed) {
                extras.push_back(i);
            }
        }
    }
    const std::lock_guard<std::mutex> lock(lib.mutex);
    lib.libraryCount = status == FT_OK ? libraryCount : 0;
    lib.kernelExtras = std::move(extras);
    if (status != FT_OK && lib.kernelExtras.empty()) {
        return status;
    }
    if (numDevs == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *numDevs = lib.libraryCount + static_cast<FT_DWORD>(lib.kernelExtras.size());
    return FT_OK;
}

FT_STATUS FTAPI StackGetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs) {
    const auto [libraryCount, extras] = LastList();
    if (extras.empty()) {
        const FT_STATUS status = LibraryEntry<D2xxEntry::GetDeviceInfoList>()(list, numDevs);
        ReportForeign(status == FT_OK && numDevs != nullptr ? *numDevs : 0);
        return status;
    }
    if (list == nullptr || numDevs == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    FT_DWORD filled = libraryCount;
    if (libraryCount > 0 && LibraryEntry<D2xxEntry::GetDeviceInfoList>()(list, &filled) != FT_OK) {
        filled = 0;
    }
    filled = std::min(filled, libraryCount);
    filled = ReportAfter(list, filled, extras);
    *numDevs = filled;
    return FT_OK;
}

FT_STATUS FTAPI StackOpen(int deviceNumber, FT_HANDLE* handle) {
    const auto [libraryCount, extras] = LastList();
    const auto number = static_cast<FT_DWORD>(deviceNumber);
    if (deviceNumber >= 0 && number >= libraryCount && number - libraryCount < extras.size()) {
        return KernelOpen(static_cast<int>(extras[number - libraryCount]), handle);
    }
    return LibraryEntry<D2xxEntry::Open>()(deviceNumber, handle);
}

FT_STATUS FTAPI StackOpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle) {
    const FT_STATUS status = LibraryEntry<D2xxEntry::OpenEx>()(arg1, flags, handle);
    if (status == FT_OK || handle == nullptr) {
        return status;
    }
    // The library can't open it: perhaps the kernel driver holds the unit.
    FT_HANDLE kernelHandle = nullptr;
    if (KernelOpenEx(arg1, flags, &kernelHandle) == FT_OK) {
        *handle = kernelHandle;
        return FT_OK;
    }
    return status;
}

// The stack's entry point for E: its own for the list and the opens, else the side that opened
// the handle. An entry point that takes no handle has to be given its own here.
template <D2xxEntry E, auto KernelFn> constexpr Procedure StackEntry() {
    if constexpr (E == D2xxEntry::CreateDeviceInfoList) {
        return AsProcedure(&StackCreateDeviceInfoList);
    } else if constexpr (E == D2xxEntry::GetDeviceInfoList) {
        return AsProcedure(&StackGetDeviceInfoList);
    } else if constexpr (E == D2xxEntry::Open) {
        return AsProcedure(&StackOpen);
    } else if constexpr (E == D2xxEntry::OpenEx) {
        return AsProcedure(&StackOpenEx);
    } else {
        return AsProcedure(&OnHandle<E, KernelFn>::Call);
    }
}

const Procedure kStackEntries[] = {
#define QX_STACK_ENTRY(name, need, params, args) StackEntry<D2xxEntry::name, &Kernel##name>(),
    QX_D2XX_ENTRIES(QX_STACK_ENTRY)
#undef QX_STACK_ENTRY
};
static_assert(std::size(kStackEntries) == kD2xxEntryCount, "one stack entry per entry point");

// FTDI's library with the kernel behind it. Each module holds its own load of the library; the
// entry points are those of the first library, while any module holds it.
class StackModule final : public Module {
  public:
    explicit StackModule(ModulePtr library) : library_(std::move(library)) {}
    StackModule(const StackModule&) = delete;
    StackModule& operator=(const StackModule&) = delete;
    StackModule(StackModule&&) = delete;
    StackModule& operator=(StackModule&&) = delete;
    ~StackModule() override {
        Library& lib = Lib();
        const std::lock_guard<std::mutex> lock(lib.mutex);
        library_.reset();
        if (--lib.loads == 0) {
            std::fill(std::begin(lib.entries), std::end(lib.entries), nullptr);
        }
    }

    Procedure Find(const char* name) override {
        if (name == nullptr) {
            return nullptr;
        }
        const std::size_t index = D2xxIndexOf(name);
        if (index == kD2xxEntryCount) {
            return library_->Find(name);
        }
        Library& lib = Lib();
        const std::lock_guard<std::mutex> lock(lib.mutex);
        // Present exactly where the library has it, so a library that lacks one still fails; an
        // optional one on a handle (FT_SetChars) also for the kernel's ports.
        const bool onHandle = index > D2xxIndex(D2xxEntry::OpenEx);
        const bool optional = kD2xxEntryNeeds[index] == D2xxNeed::Optional;
        return lib.entries[index] != nullptr || (onHandle && optional) ? kStackEntries[index]
                                                                       : nullptr;
    }

    d2xx::Extension* GetExtension() override { return &KernelExtension(); }

  private:
    ModulePtr library_;
};

ModulePtr MakeStackModule(ModulePtr library) {
    Procedure entries[kD2xxEntryCount] = {};
    for (std::size_t i = 0; i < kD2xxEntryCount; ++i) {
        entries[i] = library->Find(kD2xxEntryNames[i]);
    }
    Library& lib = Lib();
    const std::lock_guard<std::mutex> lock(lib.mutex);
    if (lib.loads > 0 && !std::equal(std::begin(entries), std::end(entries), lib.entries)) {
        return nullptr; // another library of that name while the first is in use: refused
    }
    if (lib.loads == 0) {
        std::copy(std::begin(entries), std::end(entries), lib.entries);
    }
    ++lib.loads;
    return std::make_unique<StackModule>(std::move(library));
}

} // namespace

Backend BackendFromEnvironment() {
    const char* value = std::getenv(kBackendVariable);
    if (value != nullptr && std::strcmp(value, kBackendLibrary) == 0) {
        return Backend::Library;
    }
    if (value != nullptr && std::strcmp(value, kBackendKernel) == 0) {
        return Backend::Kernel;
    }
    return Backend::Automatic;
}

ModulePtr LoadDriverStack(const char* fileName) {
    const Backend backend = BackendFromEnvironment();
    if (backend == Backend::Kernel) {
        return MakeKernelModule();
    }
    ModulePtr library = LoadSystemModule(fileName);
    if (backend == Backend::Library) {
        return library;
    }
    if (library == nullptr) {
        return MakeKernelModule();
    }
    return MakeStackModule(std::move(library));
}

} // namespace tty

const std::vector<BuiltinModule>& BuiltinModules() {
    static const std::vector<BuiltinModule> registry{{DriverFileName(), &tty::LoadDriverStack}};
    return registry;
}

} // namespace plat
