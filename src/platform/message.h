// Posting private window messages from the controller to whatever window a front end supplies.
// On Windows a window handle is a real HWND and posting is PostMessage. Elsewhere it points to a
// MessageTarget that the front end implements (the Qt form, the command line's queue).
//
// Contract: a handle of 0 posts nothing. Posting never calls the target's handler directly: the
// target queues the message and handles it at the next turn of its own loop.
#pragma once

#include <cstdint>
#include <deque>

#ifdef _WIN32
struct HWND__;
#endif

namespace plat {

#ifdef _WIN32
using WindowHandle = HWND__*;
#else
class MessageTarget {
  public:
    virtual ~MessageTarget() = default;
    virtual void Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;

  protected:
    MessageTarget() = default;
    MessageTarget(const MessageTarget&) = default;
    MessageTarget& operator=(const MessageTarget&) = default;
    MessageTarget(MessageTarget&&) = default;
    MessageTarget& operator=(MessageTarget&&) = default;
};
using WindowHandle = MessageTarget*;
#endif

// Queues `message` for `window`; returns at once. The result of the post is not reported.
void PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam);

// A window-less receiver of posted messages for hosts without a window of their own (the command
// line, tests). On Windows it owns a message-only window; elsewhere it is a plain queue.
class MessageQueue {
  public:
    MessageQueue();
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    WindowHandle Handle() const;
    // Takes the oldest posted message; false when none is pending.
    bool Take(std::uint32_t& message);

  private:
#ifdef _WIN32
    WindowHandle window_ = nullptr;
#else
    class Target final : public MessageTarget {
      public:
        void Post(std::uint32_t message, std::uintptr_t, std::intptr_t) override {
            pending.push_back(message);
        }
        std::deque<std::uint32_t> pending;
    };
    Target target_;
#endif
};

} // namespace plat
