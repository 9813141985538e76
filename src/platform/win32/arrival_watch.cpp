// Windows: the polling watch (D2XX has no hot-plug event), woken early by the system's device
// notifications: a message-only window on a thread of its own registers for USB device
// interface arrivals and removals and makes the watch look at once when one comes.
#include "device_watch.h"
#include "notified_watch.h"

#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <thread>

namespace plat {

namespace {

// GUID_DEVINTERFACE_USB_DEVICE {A5DCBF10-6530-11D2-901F-00C04FB951ED}.
constexpr GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr const char* kWindowClass = "qxflash device notices";

class ArrivalWatch : public NotifiedWatch {
  public:
    explicit ArrivalWatch(std::unique_ptr<DeviceWatch> polling)
        : NotifiedWatch(std::move(polling)) {}

    void Begin() {
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this, ready] { Listen(ready); });
        if (ready != nullptr) {
            WaitForSingleObject(ready, 5000);
            CloseHandle(ready);
        }
    }

    ~ArrivalWatch() override {
        if (window_ != nullptr) {
            PostMessageA(window_, WM_CLOSE, 0, 0);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<ArrivalWatch*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (message == WM_DEVICECHANGE && self != nullptr &&
            (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
            self->Noticed();
            return TRUE;
        }
        if (message == WM_CLOSE) {
            DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    void Listen(HANDLE ready) {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kWindowClass;
        RegisterClassA(&windowClass);
        HWND window = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      windowClass.hInstance, nullptr);
        HDEVNOTIFY notice = nullptr;
        if (window != nullptr) {
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            DEV_BROADCAST_DEVICEINTERFACE_A filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = kUsbDeviceInterface;
            notice = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
            window_ = window;
        }
        if (ready != nullptr) {
            SetEvent(ready);
        }
        if (window == nullptr) {
            return; // the polls go on without early looks
        }
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            DispatchMessageA(&message);
        }
        if (notice != nullptr) {
            UnregisterDeviceNotification(notice);
        }
        window_ = nullptr;
    }

    std::thread thread_;
    std::atomic<HWND> window_{nullptr};
};

} // namespace

std::unique_ptr<DeviceWatch> MakeDeviceWatch(DeviceLister lister, WatchClock& clock,
                                             WatchTiming timing,
                                             std::function<void(const std::string&)> error) {
    auto watch = std::make_unique<ArrivalWatch>(
        MakePollingWatch(std::move(lister), clock, timing, std::move(error)));
    watch->Begin();
    return watch;
}

} // namespace plat
