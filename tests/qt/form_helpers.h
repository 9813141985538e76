// Helpers of the main form's tests: the simulated link's state, the log's last line, and a form
// on its own application object whose controller the test drives by hand, one idle call at a
// time, so that each check comes at a known point of the run.
#pragma once

#include "UsbFlash.h"
#include "loop_helpers.h"
#include "qxsim.h"

#include <QCoreApplication>

#include <memory>
#include <string>

namespace qttest {

inline QxSimLink Link() {
    QxSimLink link{};
    QxSim_GetLink(&link);
    return link;
}

inline std::string LastLogLine(const TForm1& form) {
    std::string text = form.Memo1.toPlainText().toStdString();
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const std::size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

class HandDrivenForm {
  public:
    // Resets the simulator to `settings` and makes the form; false when the settings are bad.
    bool Open(const char* settings) {
        ResetProgramState();
        if (QxSim_Reset(settings) != 1) {
            return false;
        }
        application = std::make_unique<vcl::TApplication>(TestArgc(), nullptr);
        application->Initialize();
        form = application->CreateForm<TForm1>();
        return true;
    }
    // Idle calls until the controller rests; the posted messages reach the form after each.
    void RunToRest() {
        for (bool done = false; !done;) {
            form->Controller->OnAppIdle(nullptr, done);
            QCoreApplication::sendPostedEvents(form);
        }
    }
    void Idle(int calls) {
        bool done = false;
        for (int i = 0; i < calls; ++i) {
            form->Controller->OnAppIdle(nullptr, done);
            QCoreApplication::sendPostedEvents(form);
        }
    }

    std::unique_ptr<vcl::TApplication> application;
    TForm1* form = nullptr;
};

} // namespace qttest
