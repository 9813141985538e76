// The log lines the programs must show, written out in full: a run's log is the user-visible
// contract of the updater, so every blank and dot is checked.
#pragma once

#include <string>
#include <vector>

namespace wt {

using Lines = std::vector<std::string>;

// The lines as a program prints them on standard output, each ended by a line break.
inline std::string Joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

inline const std::string kEndLine = "------------------------ End ------------------------------";
inline const std::string kStep1Ok =
    "--STEP1--: Looking for 'Orvo REDU2-QX2' USB device . . . OK    ";
inline const std::string kStep1Error =
    "--STEP1--: Looking for 'Orvo REDU2-QX2' USB device . . . ERROR ";
inline const std::string kStep2Ok =
    "--STEP2--: Checking USB data communication . . . . . . . OK    ";
inline const std::string kStep3Ok =
    "--STEP3--: Checking Firmware Version . . . . . . . . . . OK    ";
inline const std::string kStep3Error =
    "--STEP3--: Checking Firmware Version . . . . . . . . . . ERROR ";
inline const std::string kProgrammingLine = "           > Programming image ";

// An out-of-date device (v1.10) up to the Continue request.
inline Lines OutOfDateLines() {
    return {kStep1Ok,
            kStep2Ok,
            kStep3Ok,
            "           > Version = v1.10 ",
            "           > Current Firmware is not up-to-date !        ",
            "           > Press 'Continue' to start Firmware update   ",
            "",
            "##WARNING##: Do NOT switch off the unit during programming !",
            ""};
}

// The same device after Continue: programmed, verified, closing line.
inline Lines FullUpdateLines() {
    Lines lines = OutOfDateLines();
    const Lines rest = {"--STEP4--: Programming Firmware Version. . . . . . . . . OK    ",
                        "--STEP5--: Programming Flash Image ",
                        "           > Erasing Flash . . . . . . . . . . . . . . . OK    ",
                        kProgrammingLine + ". . . . . . . . . . . . . OK    ",
                        "--STEP6--: Verifying Flash Image . . . . . . . . . . . . OK    ",
                        "",
                        "##INFO###: The update is only affective after powering down/up !",
                        "",
                        kEndLine};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// A device that already carries v1.20: verified only.
inline Lines UpToDateLines() {
    return {kStep1Ok,
            kStep2Ok,
            kStep3Ok,
            "           > Version = v1.20 ",
            "           > Current Firmware is up-to-date              ",
            "--STEP4--: Verifying Flash Image . . . . . . . . . . . . OK    ",
            "",
            kEndLine};
}

inline Lines NoDeviceLines() {
    return {kStep1Error, "*** Error (USB) *** : No USB device(s) connected *** "};
}

inline Lines NoDriverLines() {
    return {kStep1Error, "*** Error (USB) *** : Unable to open FTDI DLL 'FTD2XX.DLL' *** "};
}

inline Lines OtherDeviceLines() {
    return {kStep1Error, "*** Error (UDR) *** : USB Device(s) found, but no 'Quellordan Orvo "
                         "REDU2-QX2' connected ***"};
}

// The device refuses the first version read (the second request of a run).
inline Lines NackLines() {
    return {kStep1Ok, kStep2Ok, kStep3Error,
            "*** Error (UQX) *** : NACK Response received (Erc=x) ***"};
}

} // namespace wt
