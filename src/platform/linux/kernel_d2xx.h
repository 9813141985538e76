// The kernel backend of the Linux platform layer: the D2XX entry points over the ttys of the
// kernel's ftdi_sio driver, with the driver extension that names a record's tty and why an open
// failed, as values: the port words them. Handles are the addresses of open ports held here; any
// other value is refused with FT_INVALID_HANDLE. The state is the process's own: every kernel
// module shares it.
//
// driver_stack.cpp builds the modules from it; the part of the interface below the module
// factory is for that file alone.
#pragma once

#include "d2xx.h"
#include "d2xx_extension.h"
#include "module.h"
#include "tty_port.h"

#include <cstddef>
#include <string>
#include <vector>

namespace plat::tty {

// The kernel backend alone, as a module.
ModulePtr MakeKernelModule();

// The kind of a failed open that the extension reports (LastOpenError): a node that another
// program holds, or that this process may not open; None for any other failure.
d2xx::OpenErrorKind OpenErrorKindOf(const OpenFailure& failure);

// ---- for driver_stack.cpp ----------------------------------------------------------------------

// The entry points: KernelRead for FT_Read, one per entry of the table.
#define QX_KERNEL_DECLARE(name, need, params, args) FT_STATUS FTAPI Kernel##name params;
QX_D2XX_ENTRIES(QX_KERNEL_DECLARE)
#undef QX_KERNEL_DECLARE

// The backend's extension (shared by every module that has the kernel behind it).
d2xx::Extension& KernelExtension();
// Whether `handle` is a port that the kernel backend opened.
bool KernelOwns(FT_HANDLE handle);
// The serial numbers of the units of the last KernelCreateDeviceInfoList, in list order.
std::vector<std::string> ScannedSerials();
// A device list that another driver filled: its `count` records have no tty.
void ReportForeign(FT_DWORD count);
// Appends the records of the scanned units `scanned` (indices into the last scan) to `list`
// after the `filled` records of another driver; returns the number of records now in it.
FT_DWORD ReportAfter(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD filled,
                     const std::vector<std::size_t>& scanned);

} // namespace plat::tty
