// The main form's ties to the world beyond its buttons: the keyboard shortcut and the context
// menu that save the log to a file, and the process's stop requests, which close the window as
// the session's end does.
#include "UsbFlash.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>

namespace {
// How often the form looks at the process's stop requests while its loop sleeps: a signal
// handler may only set a flag, and nothing else wakes the loop.
constexpr int kStopWatchMs = 100;
} // namespace

void TForm1::BuildKeysAndMenus() {
    AskLogFile = [this] {
        return QFileDialog::getSaveFileName(
            this, QStringLiteral("Save log"), QStringLiteral("qxflash.log"),
            QStringLiteral("Log files (*.log *.txt);;All files (*)"));
    };
    saveShortcut_.setKey(QKeySequence::Save);
    connect(&saveShortcut_, &QShortcut::activated, this, [this] { SaveLogAs(); });
    Memo1.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&Memo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const std::unique_ptr<QMenu> menu(LogMenu());
        menu->exec(Memo1.viewport()->mapToGlobal(at));
    });
    stopWatch_.setInterval(kStopWatchMs);
    connect(&stopWatch_, &QTimer::timeout, this, [this] { CheckStopRequests(); });
}

QMenu* TForm1::LogMenu() {
    QMenu* menu = Memo1.createStandardContextMenu();
    menu->addSeparator();
    QAction* save = menu->addAction(QStringLiteral("Save log..."));
    save->setShortcut(QKeySequence::Save);
    connect(save, &QAction::triggered, this, [this] { SaveLogAs(); });
    return menu;
}

bool TForm1::SaveLog(const QString& path, QString& error) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = file.errorString();
        return false;
    }
    const QByteArray text = Memo1.toPlainText().toUtf8();
    if (file.write(text) != text.size() || !file.flush()) {
        error = file.errorString();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return false;
    }
    return true;
}

void TForm1::SaveLogAs() {
    const QString path = AskLogFile ? AskLogFile() : QString();
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (!SaveLog(path, error)) {
        QMessageBox::warning(
            this, Owner().Title(),
            QStringLiteral("The log could not be saved in %1: %2").arg(path, error));
    }
}

void TForm1::WatchStopRequests(std::atomic<bool>& flag) {
    Presenter.WatchStopRequests(flag);
    stopWatch_.start();
}

void TForm1::CheckStopRequests() {
    if (!Presenter.TakeStopRequest()) {
        return;
    }
    stopWatch_.stop();
    close();
}
