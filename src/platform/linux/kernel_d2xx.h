// The built-in D2XX modules of the Linux platform layer, which plat::LoadLibraryA hands out for
// the D2XX driver's file name:
//
// - the kernel backend: the 18 D2XX entry points over the ttys of the kernel's ftdi_sio driver,
//   plus QX_GetDeviceNode and QX_GetOpenError;
// - FTDI's library with the kernel backend behind it: every call goes to the library, except an
//   open that the library cannot make, which the kernel backend tries next (FTDI's library
//   installed while ftdi_sio holds the unit); the device list adds the kernel's units that the
//   library does not list.
//
// Which one: QXFLASH_BACKEND=d2xx loads FTDI's library alone (as dlopen would), =kernel the
// kernel backend alone; otherwise the library with the kernel behind it when the library loads,
// else the kernel backend.
#pragma once

#include "platform.h"

#include <string>

namespace plat::tty {

enum class Backend { Automatic, Library, Kernel };

// The choice that QXFLASH_BACKEND makes (any other value: automatic).
Backend BackendFromEnvironment();

// Loads the driver module for `fileName` (the D2XX library's name) by the backend choice.
LibraryHandle LoadDriverModule(const char* fileName);
bool IsBuiltinModule(LibraryHandle module);
Procedure BuiltinProcedure(LibraryHandle module, const char* name);
void FreeBuiltinModule(LibraryHandle module);

// The open-failure lines that QX_GetOpenError gives; each fits the port's 120-byte ErrorBuf
// whatever the node's name (a long name is shortened from the left).
std::string PermissionMessage(const std::string& node);
std::string HeldMessage(const std::string& node);

} // namespace plat::tty
