/* Control API of the simulated device library (libftd2xx.so / FTD2XX.DLL), for tests.
 *
 * The library exports these functions beside the 18 D2XX entry points. A test that links the
 * library gets the same process-wide instance that the tool reaches through its run-time load,
 * so it can set the device up, inject faults and look at what the tool did. Settings, fault
 * syntax and timing are described in sim/README.md. */
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#if defined(QXSIM_BUILDING_LIBRARY)
#define QXSIM_API __declspec(dllexport)
#else
#define QXSIM_API __declspec(dllimport)
#endif
#else
#define QXSIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One letter per configuration call, in call order, in QxSimLink.calls. */
#define QXSIM_CALL_USB_PARAMETERS 'U'
#define QXSIM_CALL_TIMEOUTS 'T'
#define QXSIM_CALL_LATENCY_TIMER 'L'
#define QXSIM_CALL_BAUD_RATE 'B'
#define QXSIM_CALL_DATA_CHARACTERISTICS 'D'
#define QXSIM_CALL_FLOW_CONTROL 'F'
#define QXSIM_CALL_EVENT_NOTIFICATION 'E'
#define QXSIM_CALL_CHARS 'C'

/* The link settings of the last open since the last reset. Before any configuration call the
 * fields hold the bridge's power-on values: 9600 baud, 8N1, latency 16 ms, time-outs 0, transfer
 * sizes 4096, no flow control, no event or error character. */
typedef struct QxSimLink {
    int32_t opened; /* 1 if a device was opened since the last reset */
    int32_t open;   /* 1 while that handle is still open */
    char description[64];
    uint32_t baudRate;
    uint8_t wordLength;
    uint8_t stopBits;
    uint8_t parity;
    uint8_t latencyTimer;
    uint32_t readTimeout;  /* ms */
    uint32_t writeTimeout; /* ms */
    uint32_t inTransferSize;
    uint32_t outTransferSize;
    uint16_t flowControl;
    uint8_t eventChar; /* FT_SetChars */
    uint8_t eventCharEnabled;
    uint8_t errorChar;
    uint8_t errorCharEnabled;
    char calls[32]; /* e.g. "UTLBDC"; NUL-terminated, further calls are dropped when full */
} QxSimLink;

/* Resets everything (device list, open handles, link record, request counter, fault plan,
 * vanished state, purge counts, statistics, flash) from the QXSIM_* environment variables and then
 * `settings`: NAME=value pairs separated by ';' with the variables' names and values (nullptr or
 * "" = environment only). The flash of the previous setup is saved to its file first, if it had
 * one. Returns 1, or 0 on a malformed setting, in which case nothing changes. */
QXSIM_API int QxSim_Reset(const char* settings);

/* Replaces the fault plan (QXSIM_FAULTS syntax, "" = none), restarts the request counter and the
 * purge counts at 0 and brings a vanished device back; the flash and open handles stay.
 * Returns 1, or 0 on a malformed plan, in which case nothing changes. */
QXSIM_API int QxSim_SetFaults(const char* faults);

/* Why the last QxSim_Reset or QxSim_SetFaults returned 0 ("" if none did). */
QXSIM_API const char* QxSim_LastError(void);

/* Requests (complete frames) received since the last reset or QxSim_SetFaults. */
QXSIM_API uint32_t QxSim_RequestCount(void);

/* Raw flash access, without the erase/program rules. Return 1, or 0 when out of range. */
QXSIM_API int QxSim_PeekFlash(uint32_t address, uint32_t count, uint8_t* out);
QXSIM_API int QxSim_PokeFlash(uint32_t address, uint32_t count, const uint8_t* data);

QXSIM_API void QxSim_GetLink(QxSimLink* out);

/* FT_Purge calls, and receive bytes they discarded, since the last reset or QxSim_SetFaults. */
QXSIM_API uint32_t QxSim_PurgeCount(void);
QXSIM_API uint32_t QxSim_PurgedBytes(void);

/* Pins the plug script's clock (QXSIM_PLUG) at `ms` since its origin, so a test steps through
 * the script without waiting; a negative value returns to the wall clock. No effect without a
 * script; a QxSim_Reset loads the script anew, on the wall clock. */
QXSIM_API void QxSim_SetPlugTime(int64_t ms);

/* All fault kind names, comma-separated: "nack,badcode,...". */
QXSIM_API const char* QxSim_FaultKinds(void);
/* 1 if the kind applies only to read requests, 0 if to any request, -1 if unknown. */
QXSIM_API int QxSim_FaultAppliesToReadsOnly(const char* kind);

#ifdef __cplusplus
}
#endif
