// The program block: the single-instance decision, then the splash, the
// settings and the main window. A second start hands its first argument to
// the running program and ends without a window.
#include <QApplication>
#include <QDateTime>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>
#include <string>

#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "exe/mainwindow/uCommands.h"
#include "exe/mainwindow/uMain.h"
#include "exe/mainwindow/uSplash.h"
#include "foundation/gui/uApplication.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uSettings.h"
#include "platform/CommandChannel.h"

// The result is 0 for a refused start from an archive and for a second start, even if the running
// instance did not answer. It is 1 when the channel gives neither role or an exception arrives
// here, and otherwise the event loop's result.
int main(int argc, char** argv)
{
    try {
        const std::string argument = argc > 1 ? argv[1] : "";
        // Started from inside an archive: refused before anything is handed
        // to a running instance.
        if (IsRunningFromArchive(false)) {
            TApplication app(argc, argv);
            InstallMessageBoxHooks();
            IsRunningFromArchive(true);
            return 0;
        }
        // Opened before any application object exists, so a second start needs no GUI. It is
        // declared outside the window's scope because the window keeps its address.
        TCommandChannel channel;
        const TCommandChannel::TRole role = channel.Open(ChannelFolder(), CommandChannelName);
        if (role == TCommandChannel::crSecond) {
            const std::vector<uint8_t> body = EncodeCommandText(argument);
            if (!channel.Send(body)) std::fprintf(stderr, "tarnwick: the running instance did not answer\n");
            return 0;
        }
        if (role != TCommandChannel::crFirst) return 1;

        TApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Tarnwick 3.8"));
        QApplication::setApplicationDisplayName(QStringLiteral("Tarnwick 3.8"));
        InstallMessageBoxHooks();

        auto* splash = new TfSplash();
        splash->show();
        // The event loop does not run until exec, so the splash is painted by hand before the slow
        // loading starts.
        splash->repaint();
        QApplication::processEvents();
        const qint64 splashShownAt = QDateTime::currentMSecsSinceEpoch();

        SetProgramFolderCurrent();
        ApplyLocaleFormatSettings();
        // Without a primary screen the default QSize passes -1 and -1 to LoadSettings.
        const QSize screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableSize() : QSize();
        LoadSettings(screen.width(), screen.height());
        LoadLanguage(SettingMainLanguage);
        LoadCommonLanguage(SettingMainLanguage);
        // Lets long work keep the window responsive; each call handles events for at most about 20
        // ms.
        OnProcessMessages = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
        CreateSharedImageLists();
        ConnectCatalogIcons();
        Folders.AttachToCatalog();

        // Declared outside the block so it outlives the window, which must be destroyed before the
        // folders are reset and the shared image lists freed.
        int result = 0;
        {
            TfMain window(&channel, argument, splash, splashShownAt);
            window.show();
            // SIGTERM, SIGINT or a logout: the window stops its runs as Stop does and closes.
            InstallStopSignals();
            bool loggingOut = false;
#ifndef QT_NO_SESSIONMANAGER
            QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                             [&loggingOut](QSessionManager&) { loggingOut = true; });
#endif
            QTimer stopWatch;
            QObject::connect(&stopWatch, &QTimer::timeout, &window, [&] {
                // Stop requests are polled every 50 ms instead of being handled where they arrive.
                // If CloseForStop returns false, the timer keeps running and the next tick tries
                // again.
                if ((StopSignalled() || loggingOut) && window.CloseForStop()) stopWatch.stop();
            });
            stopWatch.start(50);
            result = QApplication::exec();
            channel.Close();
            // Dropped while the window still exists, so its destruction pumps no events through
            // this hook.
            OnProcessMessages = nullptr;
        }
        Folders.AssignTreeView(nullptr);
        Folders.Reset();
        FreeSharedImageLists();
        return result;
    } catch (...) {
        ReportCaughtFault("the program");
        return 1;
    }
}
