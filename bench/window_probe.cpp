// Loaded into a running kestrin with LD_PRELOAD by bench_windows: writes a line to standard output when the main
// window and then the logon window have first been painted, with the CPU time the process has spent so far, and
// ends the program once the logon window shows. It knows the windows by their class names only.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double processCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

class WindowProbe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QWindow *>(watched);
        if (event->type() != QEvent::Expose || !window || !window->isExposed())
            return false;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() != window)
                continue;
            const char *name = widget->metaObject()->className();
            const bool isMain = std::strcmp(name, "MainWindow") == 0;
            const bool isLogon = std::strcmp(name, "LogonWindow") == 0;
            if ((isMain && !m_mainSeen) || (isLogon && !m_logonSeen)) {
                (isMain ? m_mainSeen : m_logonSeen) = true;
                // The expose paints the whole window before the event loop turns again: report after it.
                QTimer::singleShot(0, this, [isMain] {
                    std::printf("%s %.2f\n", isMain ? "main" : "logon", processCpuMilliseconds());
                    std::fflush(stdout);
                    if (!isMain)
                        QCoreApplication::quit();
                });
            }
        }
        return false;
    }

private:
    bool m_mainSeen = false;
    bool m_logonSeen = false;
};

void installProbe()
{
    qApp->installEventFilter(new WindowProbe(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
