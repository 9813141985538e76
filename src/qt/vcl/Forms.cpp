// The application object's loop with its idle event, the exception display, and the form base.
#include "Forms.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>

namespace vcl {

namespace {

// A posted window message travelling through Qt's event queue.
constexpr QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::User + 100);

class WindowMessageEvent final : public QEvent {
  public:
    WindowMessageEvent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
        : QEvent(kWindowMessageEvent), message_(message), wParam_(wParam), lParam_(lParam) {}

    TMessage Message() const {
        TMessage message;
        message.Msg = message_;
        message.WParam = wParam_;
        message.LParam = lParam_;
        return message;
    }

  private:
    std::uint32_t message_;
    std::uintptr_t wParam_;
    std::intptr_t lParam_;
};

// Bounds the rounds of pending work handled before an idle call, so that a source that is
// always ready cannot keep the loop from ever checking whether it should end.
constexpr int kMaxPendingRounds = 64;

class ScopedFlag {
  public:
    explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

  private:
    bool& flag_;
};

} // namespace

namespace {

// A form reads as a dialog to a screen reader, as the window it stands for does, not as the
// filler that a plain top-level widget is. Qt owns the interfaces its factories make.
QAccessibleInterface* FormAccessible(const QString&, QObject* object) {
    auto* form = dynamic_cast<TForm*>(object);
    return form != nullptr ? new QAccessibleWidget(form, QAccessible::Dialog) : nullptr;
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : argc_(argc), argv_(argv) {}

TApplication::~TApplication() {
    // Forms go first, newest first, while the Qt application they live in still exists.
    while (!forms_.empty()) {
        forms_.pop_back();
    }
    mainForm_ = nullptr;
    ownApplication_.reset();
    QAccessible::removeFactory(FormAccessible);
}

void TApplication::Initialize() {
    if (QApplication::instance() == nullptr) {
        ownApplication_ = std::make_unique<QApplication>(argc_, argv_);
    }
    // The program ends when its main form closes, not when Qt sees no window left.
    QApplication::setQuitOnLastWindowClosed(false);
    // After the application's own factories, which Qt asks after the ones installed later.
    QAccessible::installFactory(FormAccessible);
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
    if (mainForm_ == nullptr) {
        mainForm_ = form.get();
    }
    forms_.push_back(std::move(form));
}

void TApplication::Run() {
    if (mainForm_ == nullptr || terminated_) {
        return;
    }
    mainForm_->show();
    if (terminated_) {
        return;
    }
    QEventLoop loop;
    loop_ = &loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &loop, [this] { LoopAboutToBlock(); });
    loop.exec();
    loop_ = nullptr;
    if (idleFailure_) {
        std::rethrow_exception(std::exchange(idleFailure_, nullptr));
    }
}

void TApplication::Terminate() {
    terminated_ = true;
    if (loop_ != nullptr) {
        loop_->exit(0);
    }
}

void TApplication::LoopAboutToBlock() {
    // A modal loop opened while this turn handles pending work blocks too: idle calls never nest.
    if (inLoopTurn_ || terminated_) {
        return;
    }
    ScopedFlag turn(inLoopTurn_);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();

    // Some dispatchers announce blocking before they look at their sources, so whatever is
    // still pending is handled here first: the handler must find the queue empty.
    for (int round = 0; round < kMaxPendingRounds && !terminated_; ++round) {
        if (!dispatcher->processEvents(QEventLoop::AllEvents)) {
            break;
        }
    }
    if (terminated_) {
        return;
    }

    bool done = true;
    try {
        // A copy, so that a handler may replace the event while it runs.
        const TIdleEvent handler = OnIdle;
        if (handler) {
            handler(this, done);
        }
    } catch (...) {
        // Exceptions must not cross Qt's loop: Run rethrows it once the loop has ended.
        idleFailure_ = std::current_exception();
        Terminate();
        return;
    }
    if (!done) {
        // The loop is about to wait: make that wait end at once so the handler runs again.
        dispatcher->wakeUp();
    }
}

void TApplication::ShowException(const Exception& exception) {
    QMessageBox box(QMessageBox::Critical, title_, QString::fromStdString(exception.Message()),
                    QMessageBox::Ok);
    box.exec();
}

void TApplication::FormClosed(TForm& form) {
    if (&form == mainForm_) {
        Terminate();
    }
}

TForm::TForm(TApplication& owner) : QWidget(nullptr), owner_(owner) {}

TForm::~TForm() = default;

void TForm::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // Qt takes ownership of a posted event and deletes it once it has been delivered.
    QCoreApplication::postEvent(
        this, std::make_unique<WindowMessageEvent>(message, wParam, lParam).release());
}

void TForm::Dispatch(TMessage& message) {
    DefaultHandler(message);
}

void TForm::DefaultHandler(TMessage& message) {
    message.Result = 0;
}

bool TForm::event(QEvent* event) {
    if (event->type() == kWindowMessageEvent) {
        TMessage message = static_cast<WindowMessageEvent*>(event)->Message();
        Dispatch(message);
        return true;
    }
    return QWidget::event(event);
}

void TForm::closeEvent(QCloseEvent* event) {
    TCloseAction action = TCloseAction::caHide;
    if (OnClose) {
        OnClose(this, action);
    }
    if (action == TCloseAction::caNone) {
        event->ignore();
        return;
    }
    event->accept();
    owner_.FormClosed(*this);
}

} // namespace vcl
