// The button table of the controller's three messages.
#include "form_buttons.h"

#include "CUSB_Flash.h"

#include <iterator>

namespace qxfront {

namespace {

using B = FormButton;
using A = ButtonAction;

constexpr ButtonStep kBusy[] = {
    {B::Start, A::Disable}, {B::Continue, A::Disable}, {B::Close, A::Disable}};
constexpr ButtonStep kContinue[] = {{B::Start, A::Enable},
                                    {B::Continue, A::Enable},
                                    {B::Continue, A::Focus},
                                    {B::Close, A::Enable}};
constexpr ButtonStep kReady[] = {
    {B::Start, A::Enable}, {B::Continue, A::Disable}, {B::Close, A::Enable}, {B::Close, A::Focus}};

} // namespace

ButtonSteps FlashButtonSteps(std::uint32_t message) {
    switch (message) {
    case WM_FLASH_BUSY:
        return {kBusy, std::size(kBusy)};
    case WM_FLASH_CONTINUE:
        return {kContinue, std::size(kContinue)};
    case WM_FLASH_READY:
        return {kReady, std::size(kReady)};
    default:
        return {};
    }
}

bool EndsWork(std::uint32_t message) {
    return message == WM_FLASH_CONTINUE || message == WM_FLASH_READY;
}

} // namespace qxfront
