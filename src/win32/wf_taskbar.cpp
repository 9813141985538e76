// The task-bar button's progress through ITaskbarList3.
#include "wf_taskbar.h"

#include <objbase.h>
#include <shobjidl.h>

namespace wf {

TaskbarProgress::TaskbarProgress(HWND window) : window_(window) {}

TaskbarProgress::~TaskbarProgress() {
    Hide();
}

void TaskbarProgress::Release::operator()(ITaskbarList3* list) const {
    list->Release();
}

ITaskbarList3* TaskbarProgress::List() {
    if (!triedList_) {
        triedList_ = true;
        ITaskbarList3* list = nullptr;
        if (SUCCEEDED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_ITaskbarList3, reinterpret_cast<void**>(&list))) &&
            list != nullptr) {
            list_.reset(list);
            if (FAILED(list->HrInit())) {
                list_.reset();
            }
        }
    }
    return list_.get();
}

void TaskbarProgress::Show(int percent) {
    if (percent == shownPercent_ && !paused_) {
        return;
    }
    ITaskbarList3* list = List();
    if (list == nullptr) {
        return;
    }
    if (shownPercent_ < 0 || paused_) {
        list->SetProgressState(window_, TBPF_NORMAL);
    }
    list->SetProgressValue(window_, static_cast<ULONGLONG>(percent), 100);
    shownPercent_ = percent;
    paused_ = false;
}

void TaskbarProgress::Pause() {
    if (shownPercent_ < 0 || paused_ || List() == nullptr) {
        return;
    }
    List()->SetProgressState(window_, TBPF_PAUSED);
    paused_ = true;
}

void TaskbarProgress::Hide() {
    if (shownPercent_ < 0 || List() == nullptr) {
        return;
    }
    List()->SetProgressState(window_, TBPF_NOPROGRESS);
    shownPercent_ = -1;
    paused_ = false;
}

} // namespace wf
