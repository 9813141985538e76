// The launcher entry's signal on a private session bus (a dbus-daemon of the test's own): what
// docks read for the window's progress, from LauncherEntry alone and from a whole update in the
// window; and nothing at all, without failing, where no bus is there.
#include "form_helpers.h"
#include "sim_clock.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Update {
    QString app;
    double progress = -1.0;
    bool visible = false;
};

class Listener : public QObject {
    Q_OBJECT
  public:
    std::vector<Update> updates;

  public slots:
    void Received(const QString& app, const QVariantMap& properties) {
        updates.push_back({app, properties.value("progress", -1.0).toDouble(),
                           properties.value("progress-visible", false).toBool()});
    }
};

// A session bus for this test alone, and a connection that listens to the launcher entries.
class PrivateBus : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(daemon_.waitForStarted(30000)) << "dbus-daemon (package dbus) is needed";
        ASSERT_TRUE(daemon_.waitForReadyRead(30000));
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        ASSERT_FALSE(address_.isEmpty());
        QDBusConnection listening = QDBusConnection::connectToBus(address_, "qxflash-listener");
        ASSERT_TRUE(listening.isConnected());
        ASSERT_TRUE(listening.connect(QString(), qxqt::LauncherEntry::ObjectPath(),
                                      qxqt::LauncherEntry::Interface(), "Update", &listener_,
                                      SLOT(Received(QString, QVariantMap))));
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus("qxflash-listener");
        QDBusConnection::disconnectFromBus("qxflash-sender");
        daemon_.terminate();
        daemon_.waitForFinished(30000);
    }
    QDBusConnection Sender() { return QDBusConnection::connectToBus(address_, "qxflash-sender"); }
    // Handles events until `count` updates arrived; a generous guard ends a wait that would hang.
    bool WaitForUpdates(std::size_t count) {
        QElapsedTimer guard;
        guard.start();
        while (listener_.updates.size() < count && guard.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return listener_.updates.size() >= count;
    }

    bool WaitUntilMarker() {
        QElapsedTimer guard;
        guard.start();
        const auto marked = [this] {
            return !listener_.updates.empty() &&
                   listener_.updates.back().app == "application://marker.desktop";
        };
        while (!marked() && guard.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return marked();
    }

    QProcess daemon_;
    QString address_;
    Listener listener_;
};

TEST_F(PrivateBus, ProgressIsSentOncePerPercentAndHiddenOnce) {
    qxqt::LauncherEntry entry(Sender(), "qxflash-gui.desktop");
    entry.ShowProgress(0.25);
    entry.ShowProgress(0.251); // the same percent: nothing new to show
    entry.ShowProgress(0.5);
    entry.Hide();
    entry.Hide(); // nothing shown any more
    entry.ShowProgress(1.7);
    ASSERT_TRUE(WaitForUpdates(4));
    const std::vector<Update>& got = listener_.updates;
    ASSERT_EQ(got.size(), 4U);
    for (const Update& update : got) {
        EXPECT_EQ(update.app, "application://qxflash-gui.desktop");
    }
    EXPECT_DOUBLE_EQ(got[0].progress, 0.25);
    EXPECT_TRUE(got[0].visible);
    EXPECT_DOUBLE_EQ(got[1].progress, 0.5);
    EXPECT_TRUE(got[1].visible);
    EXPECT_FALSE(got[2].visible);
    EXPECT_DOUBLE_EQ(got[3].progress, 1.0);
    EXPECT_TRUE(got[3].visible);
}

TEST_F(PrivateBus, AnUpdateInTheWindowShowsItsProgressAndTakesItAwayAtTheEnd) {
    qxtest::SimClock clock;
    qttest::HandDrivenForm driven;
    ASSERT_TRUE(driven.Open("QXSIM_FLASH=old"));
    TForm1& f = *driven.form;
    f.Launcher = std::make_unique<qxqt::LauncherEntry>(Sender(), "qxflash-gui.desktop");
    f.Btn_StartClick(&f.Btn_Start);
    driven.RunToRest();
    f.Btn_ContClick(&f.Btn_Cont);
    driven.RunToRest();
    ASSERT_EQ(f.Controller->Result().outcome, RunOutcome::Done);
    // A marker from the same connection comes after every update the run sent.
    qxqt::LauncherEntry marker(Sender(), "marker.desktop");
    marker.ShowProgress(0.0);
    ASSERT_TRUE(WaitUntilMarker());
    std::vector<Update> got = listener_.updates;
    got.pop_back();
    ASSERT_GE(got.size(), 2U);
    for (const Update& update : got) {
        EXPECT_EQ(update.app, "application://qxflash-gui.desktop");
    }
    EXPECT_TRUE(got.front().visible);
    EXPECT_FALSE(got.back().visible) << "the run's end takes the progress away";
    double last = 0.0;
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
        EXPECT_TRUE(got[i].visible) << i;
        EXPECT_GE(got[i].progress, last) << "progress went back at update " << i;
        last = got[i].progress;
    }
}

TEST(NoBus, NothingIsSentAndNothingFails) {
    QDBusConnection none = QDBusConnection::connectToBus(
        QString("unix:path=/nonexistent/qxflash-bus"), "qxflash-none");
    ASSERT_FALSE(none.isConnected());
    qxqt::LauncherEntry entry(none, "qxflash-gui.desktop");
    entry.ShowProgress(0.3);
    entry.Hide();
    QDBusConnection::disconnectFromBus("qxflash-none");
}

} // namespace

#include "launcher_entry_test.moc"
