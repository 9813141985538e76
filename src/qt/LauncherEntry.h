// The window's progress on its dock or task-bar entry under Linux desktops: KDE's task manager,
// GNOME's and Ubuntu's docks read the launcher entry signal (interface
// com.canonical.Unity.LauncherEntry, signal Update) on the session bus, which names the
// program's desktop entry and carries "progress" (0 to 1) and "progress-visible". Without a
// session bus nothing is sent and nothing fails.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace qxqt {

class LauncherEntry {
  public:
    // `desktopEntry` is the desktop file's name, such as "qxflash-gui.desktop".
    LauncherEntry(QDBusConnection bus, const QString& desktopEntry);

    // Shows `fraction` (0 to 1) of the run done; only a change of a whole percent is sent.
    void ShowProgress(double fraction);
    // Takes the progress away; nothing is sent when none is shown.
    void Hide();

    // The object path the signal is sent from.
    static const char* ObjectPath();
    static const char* Interface();

  private:
    void Send(double progress, bool visible);

    QDBusConnection bus_;
    QString appUri_;
    int shownPercent_ = -1; // -1: no progress shown
};

} // namespace qxqt
