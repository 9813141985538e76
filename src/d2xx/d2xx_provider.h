// What a library that provides the D2XX entry points declares: the simulator and the test fakes
// define them with C linkage and export them, so that the port finds them by name. Tests that
// link such a library call them through these declarations too. The tool itself never does.
#pragma once

#include "d2xx.h"

#if defined(_WIN32)
#define FTEXPORT __declspec(dllexport)
#else
#define FTEXPORT __attribute__((visibility("default")))
#endif

extern "C" {
#define QX_D2XX_PROVIDED(name, need, params, args) FTEXPORT FT_STATUS FTAPI FT_##name params;
QX_D2XX_ENTRIES(QX_D2XX_PROVIDED)
#undef QX_D2XX_PROVIDED
}

// Defines every entry point FT_<name> as a call of `impl::name` with the same arguments, for a
// provider whose implementations sit in a namespace or class `impl` with the entry points' short
// names (impl::Read for FT_Read). A missing implementation does not compile.
#define QX_D2XX_DEFINE_EXPORT(impl, name, params, args)                                            \
    extern "C" FTEXPORT FT_STATUS FTAPI FT_##name params {                                         \
        return impl::name args;                                                                    \
    }
