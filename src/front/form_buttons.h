// The form's buttons per controller message, declared once for both windows: for each of the
// three messages, the buttons it enables, disables and focuses, in the order the form applies
// them. A button is only ever focused after it has been enabled.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxfront {

enum class FormButton : std::uint8_t { Start, Continue, Close };
enum class ButtonAction : std::uint8_t { Enable, Disable, Focus };

struct ButtonStep {
    FormButton button;
    ButtonAction action;
};

// The steps of one message, in order; empty for a message that is not the controller's.
class ButtonSteps {
  public:
    ButtonSteps() = default;
    ButtonSteps(const ButtonStep* first, std::size_t count) : first_(first), count_(count) {}
    const ButtonStep* begin() const { return first_; }
    const ButtonStep* end() const { return first_ + count_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

  private:
    const ButtonStep* first_ = nullptr;
    std::size_t count_ = 0;
};

// WM_FLASH_BUSY, WM_FLASH_CONTINUE and WM_FLASH_READY; any other message has no steps.
ButtonSteps FlashButtonSteps(std::uint32_t message);

// Whether the message ends a stretch of work (Continue asked for, or the run over), after which
// the status line tells how the run stands.
bool EndsWork(std::uint32_t message);

} // namespace qxfront
