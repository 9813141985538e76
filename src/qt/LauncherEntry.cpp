// The launcher entry's Update signal.
#include "LauncherEntry.h"

#include "shown_figures.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <utility>

namespace qxqt {

LauncherEntry::LauncherEntry(QDBusConnection bus, const QString& desktopEntry)
    : bus_(std::move(bus)), appUri_(QStringLiteral("application://") + desktopEntry) {}

const char* LauncherEntry::ObjectPath() {
    return "/com/orvo/qxflash/LauncherEntry";
}

const char* LauncherEntry::Interface() {
    return "com.canonical.Unity.LauncherEntry";
}

void LauncherEntry::ShowProgress(double fraction) {
    const int percent = PercentOf(fraction);
    if (percent == shownPercent_) {
        return;
    }
    // Recorded before Send, which drops the signal when the bus is not connected; the same percent
    // is then not tried again.
    shownPercent_ = percent;
    Send(percent / 100.0, true);
}

void LauncherEntry::Hide() {
    if (shownPercent_ < 0) {
        return;
    }
    shownPercent_ = -1;
    Send(0.0, false);
}

void LauncherEntry::Send(double progress, bool visible) {
    if (!bus_.isConnected()) {
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(ObjectPath()),
                                   QString::fromLatin1(Interface()), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << appUri_ << properties;
    bus_.send(signal);
}

} // namespace qxqt
