// The area of an error message: the port and the frames keep their failures as message lines in
// one shape, so the area is read from the line's tag, once, where the run fails.
#include "run_result.h"

#include <cstring>

ErrorArea ErrorAreaOf(const char* message) {
    static constexpr struct {
        const char* tag;
        ErrorArea area;
    } kTags[] = {
        {"*** Error (USB) ***", ErrorArea::Usb}, {"*** Error (UDR) ***", ErrorArea::Udr},
        {"*** Error (UQX) ***", ErrorArea::Uqx}, {"*** Error (FLASH) ***", ErrorArea::Flash},
        {"*** Error *** :", ErrorArea::Memory},
    };
    if (message == nullptr || *message == '\0') {
        return ErrorArea::None;
    }
    for (const auto& known : kTags) {
        if (std::strncmp(message, known.tag, std::strlen(known.tag)) == 0) {
            return known.area;
        }
    }
    return ErrorArea::Other;
}
