// The driver stack of the Linux platform layer: the registry's built-in module for the D2XX
// driver's file name (libftd2xx.so), chosen by QXFLASH_BACKEND:
//
// - d2xx: FTDI's library alone, from the system's loader;
// - kernel: the kernel backend alone (kernel_d2xx.h);
// - otherwise: FTDI's library with the kernel backend behind it when the library loads, else the
//   kernel backend. With both, every call goes to the library, except an open that the library
//   cannot make, which the kernel backend tries next (FTDI's library installed while ftdi_sio
//   holds the unit); the device list adds the kernel's units that the library does not list.
//
// Every module with the kernel behind it offers the kernel backend's extension.
#pragma once

#include "module.h"

namespace plat::tty {

enum class Backend { Automatic, Library, Kernel };

// The choice that QXFLASH_BACKEND makes (any other value: automatic).
Backend BackendFromEnvironment();

// The module for the driver's `fileName` by that choice; nullptr when none can be made.
ModulePtr LoadDriverStack(const char* fileName);

} // namespace plat::tty
