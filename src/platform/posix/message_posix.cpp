// The posted-message queue wherever a window handle is a MessageTarget (POSIX and the browser).
#include "../message.h"

namespace plat {

void PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam) {
    if (window != nullptr) {
        window->Post(message, wParam, lParam);
    }
}

MessageQueue::MessageQueue() = default;
MessageQueue::~MessageQueue() = default;

WindowHandle MessageQueue::Handle() const {
    return const_cast<Target*>(&target_);
}

bool MessageQueue::Take(std::uint32_t& message) {
    if (target_.pending.empty()) {
        return false;
    }
    message = target_.pending.front();
    target_.pending.pop_front();
    return true;
}

} // namespace plat
