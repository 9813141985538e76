// Every failure the port, the command frames and the controller can report, as a code. The port
// keeps the code beside its message line; a run's result carries it, and everything that decides
// on a failure (error area, "no unit found", exit status, records, summaries) decides on the code.
// The words are rendered once, by the port, into the log's message line.
//
// The one out-error convention beside the port's (which keeps its code and line itself, see
// Cusbport.h): a helper that can fail returns bool, or the thing it makes with null for none, and
// takes its reason as its last parameter (`std::string& error`, or a typed value such as
// plat::LoadError), which it sets only on failure.
#pragma once

#include <cstdint>

// Where an error came from, as the area of its message names it.
enum class ErrorArea : std::uint8_t {
    None,
    Usb,    // the port and the driver binding
    Udr,    // status codes of the driver
    Uqx,    // command frames
    Flash,  // the controller
    Memory, // no memory
    Other,  // a message without an area this program knows
};

// One value per failure. The list is the one table of failures: its name (for records and
// worker messages) and its area come from it.
#define QX_FAILURES(X)                                                                             \
    X(None, "none", None)                                                                          \
    /* the driver binding and the port */                                                          \
    X(NoDriverLibrary, "no_driver_library", Usb)                                                   \
    X(DriverEntriesMissing, "driver_entries_missing", Usb)                                         \
    X(NoDevices, "no_devices", Usb)                                                                \
    X(NoPortSpecified, "no_port_specified", Usb)                                                   \
    X(ReadTimeout, "read_timeout", Usb)                                                            \
    X(ShortRead, "short_read", Usb)                                                                \
    X(WriteTimeout, "write_timeout", Usb)                                                          \
    X(AlreadyOpen, "already_open", Usb)                                                            \
    X(PermissionDenied, "permission_denied", Usb)                                                  \
    X(NodeInUse, "node_in_use", Usb)                                                               \
    X(NoMemory, "no_memory", Memory)                                                               \
    X(RecordingUnwritable, "recording_unwritable", Usb)                                            \
    /* units that were not found or could not be had */                                            \
    X(DescriptionNotFound, "description_not_found", Udr)                                           \
    X(SerialNotFound, "serial_not_found", Udr)                                                     \
    X(SerialInUse, "serial_in_use", Udr)                                                           \
    /* status codes of the driver */                                                               \
    X(InvalidHandle, "invalid_handle", Udr)                                                        \
    X(DeviceNotOpened, "device_not_opened", Udr)                                                   \
    X(IoError, "io_error", Udr)                                                                    \
    X(InsufficientResources, "insufficient_resources", Udr)                                        \
    X(InvalidParameter, "invalid_parameter", Udr)                                                  \
    X(InvalidBaudRate, "invalid_baud_rate", Udr)                                                   \
    X(WriteFailed, "write_failed", Udr)                                                            \
    X(EepromReadFailed, "eeprom_read_failed", Udr)                                                 \
    X(EepromWriteFailed, "eeprom_write_failed", Udr)                                               \
    X(EepromNotPresent, "eeprom_not_present", Udr)                                                 \
    X(EepromNotProgrammed, "eeprom_not_programmed", Udr)                                           \
    X(UndocumentedStatus, "undocumented_status", Udr)                                              \
    /* command frames */                                                                           \
    X(UnknownDeviceType, "unknown_device_type", Uqx)                                               \
    X(NoStartOfFrame, "no_start_of_frame", Uqx)                                                    \
    X(NoEndOfFrame, "no_end_of_frame", Uqx)                                                        \
    X(Nack, "nack", Uqx)                                                                           \
    X(InvalidResponse, "invalid_response", Uqx)                                                    \
    X(OversizedReply, "oversized_reply", Uqx)                                                      \
    X(ReadLength, "read_length", Uqx)                                                              \
    X(TransferSize, "transfer_size", Uqx)                                                          \
    /* the controller */                                                                           \
    X(IllegalState, "illegal_state", Flash)                                                        \
    /* the last attempt allowed still read back an image that differs */                           \
    X(ImageDiffers, "image_differs", Flash)                                                        \
    /* the driver's device list counts more devices than a machine can hold */                     \
    X(TooManyDevices, "too_many_devices", Usb)

enum class Failure : std::uint8_t {
#define QX_FAILURE_ENUM(id, name, area) id,
    QX_FAILURES(QX_FAILURE_ENUM)
#undef QX_FAILURE_ENUM
};

// The failure's stable name, as records and worker messages carry it ("read_timeout").
const char* FailureName(Failure failure);
// The failure a name stands for; false for a name this program does not know.
bool FailureFromName(const char* name, Failure& failure);
// The area of its message.
ErrorArea AreaOf(Failure failure);
// The run found no unit to update (as opposed to one that was held or misbehaved).
bool IsNoUnitFound(Failure failure);
// The unit is there, but another program holds it.
bool IsUnitInUse(Failure failure);
