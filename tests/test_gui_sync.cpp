// The synchronisation window driven as a user would: its controls and masked password, the enabling rules without
// a partner, what showing and closing do to the record store and the exchange folders, and a whole exchange with a
// kestrin-cli partner on loopback.
#include "app/sync/SyncWindow.h"
#include "env/AppConfig.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "gui_test_support.h"
#include "store/RecordStore.h"
#include "sync/exchange/SyncController.h"
#include "test_store_key.h"
#include "test_tethering_support.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {
// Generous, yet below the harness's limit per test function, so that a hang fails with its own message.
constexpr int kCliMs = 45000;
// Time allowed for one discovery round to end.
constexpr int kDiscoveryMs = 20000;
// Time allowed for pairing, answers and the whole exchange to show in the window.
constexpr int kExchangeMs = 45000;

// Appends a 64-bit random number in base 36, so each run uses its own device names and passwords.
QString randomText(const QString &prefix)
{
    return prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
}

// Writes the 9 bytes "left over", creating parent folders. Any failure stops the whole test
// program with qFatal.
void writeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("left over") != 9)
        qFatal("cannot write %s", qPrintable(path));
}

// Appends a folder record to the open store.
void addFolder(const QString &name)
{
    recordStore->folderSet.append();
    recordStore->folderNameField->setAsString(name);
    recordStore->folderSet.post();
}

// Walks the folder set from first to eof and leaves it there, so callers find a key again before
// relying on the current record.
QStringList folderNames()
{
    QStringList names;
    for (recordStore->folderSet.first(); !recordStore->folderSet.eof(); recordStore->folderSet.next())
        names << recordStore->folderNameField->asString();
    return names;
}
}

// Each test gets its own temporary folder. startDevice fills the global appConfig, recordStore and
// syncWindow, and cleanup takes them down in reverse order.
class TestGuiSync : public QObject
{
    Q_OBJECT

private:
    // Removed last in cleanup, because the store, the log and the partner's data live inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<SyncWindow> m_window;
    // Every kestrin-cli process started, kept until cleanup; destroying a running QProcess kills
    // it.
    std::vector<std::unique_ptr<QProcess>> m_processes;

    // The window's store and settings: a random device name and password unless told otherwise.
    void startDevice(const QString &deviceName, const QString &password)
    {
        // A fresh configuration per device, with discovery limited to loopback.
        appConfig = AppConfig();
        appConfig.start({u"-datadir"_s, m_dir->filePath(u"data"_s), u"-docsdir"_s, m_dir->filePath(u"docs"_s),
                         u"-syncpeers"_s, u"127.0.0.1"_s},
                        QCoreApplication::applicationDirPath());
        QDir().mkpath(appConfig.docsDir);
        // English texts, so the messages compared below are the English ones.
        QVERIFY(loadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini")));
        // A key file copied from a partner made by kestrin-cli opens with the password the tests give it there.
        useTestStoreKey(u"pw1"_s);
        appConfig.deviceName = deviceName;
        appConfig.syncPassword = password;
        // The store is created after the configuration, which gives its folders. The global
        // recordStore points at it for the code that reaches the store through that pointer.
        m_store = std::make_unique<RecordStore>();
        recordStore = m_store.get();
        recordStore->open();
        m_window = std::make_unique<SyncWindow>(*m_store);
        // Set for the code that reaches the window through the global; cleanup clears it after the
        // window is destroyed.
        syncWindow = m_window.get();
    }

    // The window's controller, found by object name.
    SyncController &controller() const { return *control<SyncController>(m_window.get(), u"syncController"_s); }
    QListWidget *list() const { return control<QListWidget>(m_window.get(), u"deviceList"_s); }

    void showWindow()
    {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Exact match on the entry's text; returns the first match, or null when there is none.
    QListWidgetItem *deviceEntry(const QString &name) const
    {
        const QList<QListWidgetItem *> found = list()->findItems(name, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }

    // The entry of `name`, asking again with the refresh button while it is missing and the button allows it.
    QListWidgetItem *discover(const QString &name)
    {
        // Clicks refresh at most once per call and returns the entry seen before the click, so a
        // QTRY loop calls it until the entry appears.
        QListWidgetItem *entry = deviceEntry(name);
        if (!entry && control<QToolButton>(m_window.get(), u"refreshButton"_s)->isEnabled())
            QTest::mouseClick(control<QToolButton>(m_window.get(), u"refreshButton"_s), Qt::LeftButton);
        return entry;
    }

    // Writes the input, such as the passwords asked for, to the process's standard input. It then
    // closes that channel so the process reads end of file after it. The process stays in
    // m_processes until cleanup, and qFatal ends the run if it does not start.
    QProcess *startCli(const QString &dataDir, const QStringList &args, const QByteArray &input)
    {
        QProcess *p = m_processes.emplace_back(std::make_unique<QProcess>()).get();
        p->start(QStringLiteral(KESTRIN_CLI_PATH),
                 QStringList{u"--datadir"_s, dataDir, u"--syncpeers"_s, u"127.0.0.1"_s, u"--test-key-cost"_s} + args);
        if (!p->waitForStarted(kCliMs))
            qFatal("kestrin-cli did not start");
        p->write(input);
        p->waitForBytesWritten(kCliMs);
        p->closeWriteChannel();
        return p;
    }

    // True when the process has already exited, or exits within kCliMs.
    static bool finished(QProcess *p) { return p->state() == QProcess::NotRunning || p->waitForFinished(kCliMs); }

    // Runs a kestrin-cli command to its end. The default input is the partner's store password,
    // and a nonzero exit fails the test with its error output.
    void cli(const QString &dataDir, const QStringList &args, const QByteArray &input = "pw1\n")
    {
        QProcess *p = startCli(dataDir, args, input);
        QVERIFY(finished(p));
        QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
    }

    // The window's discovery ports: a range of its own, shared with an in-process partner only.
    quint16 useOwnPorts()
    {
        // A port range from the tethering helpers, with short limits kept in the test's folder.
        // The base is returned so an in-process partner uses the same range.
        const quint16 base = TetherTest::freePortBase();
        controller().manager().setDiscoveryPortRange(base);
        controller().manager().setLimits(TetherTest::shortLimits(m_dir->path()));
        return base;
    }

    // Clicks the centre of the entry's rectangle in the list.
    void tap(QListWidgetItem *entry)
    {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(entry).center());
    }

    // Pairs with the partner the user taps (or presses Enter on), then presses the synchronise button.
    void pairAndSync(const QString &partnerName, bool byKeyboard)
    {
        QListWidgetItem *entry = nullptr;
        // Waits until the partner is listed and discovery has ended; before pairing, the entry
        // carries the More mark.
        QTRY_VERIFY_WITH_TIMEOUT((entry = discover(partnerName)) != nullptr && !controller().isDiscovering(),
                                 kExchangeMs);
        QCOMPARE(entry->data(SyncWindow::MarkRole).toInt(), int(SyncDevice::Mark::More));
        if (byKeyboard) {
            list()->setFocus();
            list()->setCurrentItem(entry);
            // Return on the current entry pairs, as a tap does.
            QTest::keyClick(list(), Qt::Key_Return);
        } else {
            QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(entry).center());
        }
        // The sync button turns on once pairing succeeds. The entry is looked up again rather than
        // using the pointer from before pairing, and it now carries the Check mark.
        QTRY_VERIFY_WITH_TIMEOUT(control<QToolButton>(m_window.get(), u"syncButton"_s)->isEnabled(), kExchangeMs);
        entry = deviceEntry(partnerName);
        QVERIFY(entry);
        QCOMPARE(entry->data(SyncWindow::MarkRole).toInt(), int(SyncDevice::Mark::Check));
        QTest::mouseClick(control<QToolButton>(m_window.get(), u"syncButton"_s), Qt::LeftButton);
    }

private Q_SLOTS:
    // A new temporary folder per test.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // Partners stop first, then the window, then the store is closed. The globals, key,
    // translations and configuration are reset before the folder holding their files is removed.
    void cleanup()
    {
        // A partner that a failed test left waiting stops here, not at its own time-out.
        m_processes.clear();
        m_window.reset();
        syncWindow = nullptr;
        if (recordStore && recordStore->isOpen())
            recordStore->close();
        recordStore = nullptr;
        m_store.reset();
        clearSessionKey();
        clearTranslations();
        appConfig = AppConfig();
        m_dir.reset();
    }

    void showsItsControlsAndMasksThePassword()
    {
        // A password with spaces around it: the field keeps them, while the controller uses the
        // trimmed value.
        startDevice(randomText(u"gui-"_s), u"  secret word "_s);
        MessageAnswers boxes;
        showWindow();

        // The window's fixed size and English titles.
        QCOMPARE(m_window->size(), QSize(350, 550));
        QCOMPARE(m_window->windowTitle(), u"Synchronize"_s);
        QCOMPARE(control<QLabel>(m_window.get(), u"titleLabel"_s)->text(), u"Synchronize"_s);
        QCOMPARE(control<QLabel>(m_window.get(), u"deviceLabel"_s)->text(), u"This device"_s);
        QCOMPARE(control<QLabel>(m_window.get(), u"otherDevicesLabel"_s)->text(), u"Other devices"_s);
        QCOMPARE(control<QToolButton>(m_window.get(), u"syncButton"_s)->text(), u"Synchronize"_s);
        QCOMPARE(control<QLineEdit>(m_window.get(), u"deviceNameEdit"_s)->text(), appConfig.deviceName);
        QCOMPARE(control<QLineEdit>(m_window.get(), u"syncPasswordEdit"_s)->text(), u"  secret word "_s);
        QCOMPARE(controller().syncPassword(), u"secret word"_s);

        // Masked until the user asks to see it; masked again when the window is shown again.
        QCOMPARE(control<QLineEdit>(m_window.get(), u"syncPasswordEdit"_s)->echoMode(), QLineEdit::Password);
        QTest::mouseClick(control<QToolButton>(m_window.get(), u"showPasswordButton"_s), Qt::LeftButton);
        QCOMPARE(control<QLineEdit>(m_window.get(), u"syncPasswordEdit"_s)->echoMode(), QLineEdit::Normal);
        QTest::mouseClick(control<QToolButton>(m_window.get(), u"showPasswordButton"_s), Qt::LeftButton);
        QCOMPARE(control<QLineEdit>(m_window.get(), u"syncPasswordEdit"_s)->echoMode(), QLineEdit::Password);
        // The third click leaves the password visible; hiding and showing the window masks it
        // again.
        QTest::mouseClick(control<QToolButton>(m_window.get(), u"showPasswordButton"_s), Qt::LeftButton);
        m_window->hide();
        m_window->show();
        QCOMPARE(control<QLineEdit>(m_window.get(), u"syncPasswordEdit"_s)->echoMode(), QLineEdit::Password);

        // Shown with both values: discovery runs at once, refresh waits for its end; nothing to synchronise with.
        QVERIFY(controller().isDiscovering());
        QVERIFY(!control<QToolButton>(m_window.get(), u"refreshButton"_s)->isEnabled());
        QVERIFY(!control<QToolButton>(m_window.get(), u"syncButton"_s)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(control<QToolButton>(m_window.get(), u"refreshButton"_s)->isEnabled(), kDiscoveryMs);
        QVERIFY(!control<QToolButton>(m_window.get(), u"syncButton"_s)->isEnabled());
        QTest::mouseClick(control<QToolButton>(m_window.get(), u"refreshButton"_s), Qt::LeftButton);
        QVERIFY(controller().isDiscovering());
        QVERIFY(!control<QToolButton>(m_window.get(), u"refreshButton"_s)->isEnabled());
        QVERIFY(boxes.texts().isEmpty());
    }

    // Blanks alone count as missing. When both are missing, both messages come in the order name,
    // then password.
    void missingSettingsAreAskedFor_data()
    {
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("messages");
        const QString noName = u"Please give this device a name, so that the other device can find it."_s;
        const QString noPassword = u"Please enter a synchronization password. Both devices must use the same one."_s;
        QTest::addRow("no name") << QString() << u"pw"_s << QStringList{noName};
        QTest::addRow("no password") << u"Phone"_s << QString() << QStringList{noPassword};
        QTest::addRow("neither") << QString() << QString() << QStringList{noName, noPassword};
        QTest::addRow("blanks only") << u" \t"_s << u"  "_s << QStringList{noName, noPassword};
    }

    // Without a name or a password the window says so, starts no discovery and offers refresh once both are typed.
    void missingSettingsAreAskedFor()
    {
        QFETCH(QString, deviceName);
        QFETCH(QString, password);
        QFETCH(QStringList, messages);
        startDevice(deviceName, password);
        MessageAnswers boxes;
        showWindow();

        // The boxes come after the window is shown, so QTRY waits for them.
        QTRY_COMPARE(boxes.texts(), messages);
        QVERIFY(m_window->isVisible());
        QVERIFY(!controller().isDiscovering());
        QVERIFY(!control<QToolButton>(m_window.get(), u"refreshButton"_s)->isEnabled());
        QVERIFY(!control<QToolButton>(m_window.get(), u"syncButton"_s)->isEnabled());

        // As soon as both boxes hold something the window looks for devices, without being asked.
        const QString name = randomText(u"typed-"_s);
        control<QLineEdit>(m_window.get(), u"deviceNameEdit"_s)->clear();
        // The name is typed with spaces around it, and the configuration stores it trimmed.
        QTest::keyClicks(control<QLineEdit>(m_window.get(), u"deviceNameEdit"_s), u"  "_s + name + u" "_s);
        QCOMPARE(appConfig.deviceName, name);
        // Discovery starts as soon as the name is typed only when the row's password is not blank.
        // For example, the "no name" row has "pw" and starts discovery, while "neither" does not.
        QCOMPARE(controller().isDiscovering(), !trimControl(password).isEmpty());
        // That discovery must end before the password is changed.
        QTRY_VERIFY_WITH_TIMEOUT(!controller().isDiscovering(), kDiscoveryMs);
        control<QLineEdit>(m_window.get(), u"syncPasswordEdit"_s)->clear();
        // " pass " is stored as "pass", and in every row both values are now present, so discovery
        // starts.
        QTest::keyClicks(control<QLineEdit>(m_window.get(), u"syncPasswordEdit"_s), u" pass "_s);
        QCOMPARE(appConfig.syncPassword, u"pass"_s);
        QVERIFY(controller().isDiscovering());
        QTRY_VERIFY_WITH_TIMEOUT(control<QToolButton>(m_window.get(), u"refreshButton"_s)->isEnabled(), kDiscoveryMs);
        QVERIFY(!control<QToolButton>(m_window.get(), u"syncButton"_s)->isEnabled());
        // Typing the values shows no further boxes.
        QCOMPARE(boxes.texts(), messages);
    }

    // Shown, the store is closed; closed, the exchange folders are empty and the store is open on the same folder.
    void closingReopensTheStoreAndEmptiesTheExchangeFolders()
    {
        // Empty name and password, so showing the window starts no discovery and asks for both.
        startDevice(QString(), QString());
        addFolder(u"Alpha"_s);
        addFolder(u"Beta"_s);
        addFolder(u"Gamma"_s);
        // The lowercase key finds Beta, which is the record the store must be back on after
        // closing.
        QVERIFY(recordStore->folderSet.findKey({u"beta"_s}));
        appConfig.logMode = 2;
        // One file in each of the three exchange folders, to be removed when the window closes.
        const QStringList leftOvers{appConfig.dbInDir + u"/Folders.ccds"_s, appConfig.inDir + u"/ 0.zip"_s,
                                    appConfig.outDir + u"/ 1.zip"_s};
        for (const QString &file : leftOvers)
            writeFile(file);
        MessageAnswers boxes;
        showWindow();
        // Showing the window closes the store.
        QVERIFY(!recordStore->isOpen());
        // The two boxes are the missing-name and missing-password messages.
        QTRY_COMPARE(boxes.texts().size(), 2);

        // Escape closes the window, reopens the store on the same record and empties the exchange
        // folders.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QVERIFY(!m_window->isVisible());
        QVERIFY(recordStore->isOpen());
        QCOMPARE(recordStore->folderNameField->asString(), u"Beta"_s);
        // folderNames moves the set, so it is called after the current name is checked.
        QCOMPARE(folderNames(), (QStringList{u"Alpha"_s, u"Beta"_s, u"Gamma"_s}));
        for (const QString &file : leftOvers)
            QVERIFY2(!QFile::exists(file), qPrintable(file));
        // Only the files go; the folder itself stays.
        QVERIFY(QDir(appConfig.dbInDir).exists());
        QFile log(appConfig.logFileName);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Closing Synch"));

        // Shown modally, as the main window does, the back button closes it the same way.
        QVERIFY(recordStore->folderSet.findKey({u"BETA"_s}));
        bool closedWhileShown = false;
        // Runs while the window is shown modally. It records whether the store is closed at that
        // moment, then presses the back button.
        OnNextModalDialog([this, &closedWhileShown](QDialog *) {
            closedWhileShown = !recordStore->isOpen();
            QTest::mouseClick(control<QToolButton>(m_window.get(), u"backButton"_s), Qt::LeftButton);
        });
        // Back ends the modal run with Rejected.
        QCOMPARE(m_window->exec(), int(QDialog::Rejected));
        QVERIFY(closedWhileShown);
        QVERIFY(recordStore->isOpen());
        QCOMPARE(recordStore->folderNameField->asString(), u"Beta"_s);
    }

    // A partner with another password: the window says so in its message list, offers refresh again at once and
    // lists the partner again, so that the user can fix the password and tap it again.
    void refusedPairingIsSaidAndCanBeTriedAgain()
    {
        // The partner's second argument is a different random text from the window's password, so
        // pairing is refused.
        startDevice(randomText(u"window-"_s), randomText(u"sync-"_s));
        // The partner uses the window's own port range, so the two find each other and nobody
        // else.
        TetherTest::Peer partner(useOwnPorts(), randomText(u"other-"_s), TetherTest::shortLimits(m_dir->path()));
        MessageAnswers boxes;
        showWindow();
        QListWidgetItem *entry = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((entry = discover(partner.name)) && !controller().isDiscovering(), kDiscoveryMs);
        tap(entry);

        // The exact text the window is expected to log for a refused key.
        const QString said = pairingFailureMessage(partner.name, PairingFailure::KeyRefused);
        QTRY_VERIFY_WITH_TIMEOUT(control<QPlainTextEdit>(m_window.get(), u"messageLog"_s)->toPlainText().contains(said),
                                 kExchangeMs);
        // The whole message reads in the window's width, without scrolling sideways.
        QCOMPARE(control<QPlainTextEdit>(m_window.get(), u"messageLog"_s)->horizontalScrollBar()->maximum(), 0);
        // After the refusal, the window is no longer connecting.
        QVERIFY(!controller().isConnecting());
        QTRY_VERIFY_WITH_TIMEOUT(control<QToolButton>(m_window.get(), u"refreshButton"_s)->isEnabled()
                                     && deviceEntry(partner.name),
                                 kDiscoveryMs);
        // Nothing is paired, so sync stays off, and the busy bar is hidden.
        QVERIFY(!control<QToolButton>(m_window.get(), u"syncButton"_s)->isEnabled());
        QVERIFY(!control<QProgressBar>(m_window.get(), u"busyIndicator"_s)->isVisible());
        // The failure appears only in the message log, not in a box.
        QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join(u'\n')));
    }

    // A partner that takes the archive and never answers: the window says whom it waits for, keeps Synchronize
    // disabled meanwhile, and gives up after its time limit with a message; then everything can start again.
    void silentPartnerIsGivenUp()
    {
        // The partner has the window's password, so pairing succeeds.
        const QString password = randomText(u"sync-"_s);
        startDevice(randomText(u"window-"_s), password);
        TetherTest::Peer partner(useOwnPorts(), password, TetherTest::shortLimits(m_dir->path()));
        // A 3000 ms answer limit keeps the wait for the give-up short.
        controller().setAnswerTimeout(3000);
        MessageAnswers boxes;
        showWindow();
        QListWidgetItem *entry = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((entry = discover(partner.name)) && !controller().isDiscovering(), kDiscoveryMs);
        tap(entry);
        QTRY_VERIFY_WITH_TIMEOUT(control<QToolButton>(m_window.get(), u"syncButton"_s)->isEnabled(), kExchangeMs);
        QTest::mouseClick(control<QToolButton>(m_window.get(), u"syncButton"_s), Qt::LeftButton);

        // The partner received exactly one archive from the window.
        QTRY_COMPARE_WITH_TIMEOUT(partner.received.size(), 1, kExchangeMs);
        QTRY_VERIFY(control<QPlainTextEdit>(m_window.get(), u"messageLog"_s)
                        ->toPlainText()
                        .contains(translated(u"SyncWaiting"_s).arg(partner.name)));
        // While waiting, the busy bar shows and both buttons are off.
        QVERIFY(control<QProgressBar>(m_window.get(), u"busyIndicator"_s)->isVisible());
        QVERIFY(!control<QToolButton>(m_window.get(), u"syncButton"_s)->isEnabled());
        QVERIFY(!control<QToolButton>(m_window.get(), u"refreshButton"_s)->isEnabled());

        // After the answer limit, the window logs the no-answer message naming the partner.
        QTRY_VERIFY_WITH_TIMEOUT(control<QPlainTextEdit>(m_window.get(), u"messageLog"_s)
                                     ->toPlainText()
                                     .contains(translated(u"SyncNoAnswer"_s).arg(partner.name)),
                                 kExchangeMs);
        QVERIFY(!control<QProgressBar>(m_window.get(), u"busyIndicator"_s)->isVisible());
        // The controller no longer waits for a backup name.
        QVERIFY(controller().waitingForBackupName().isEmpty());
        // Discovery runs again and lists the partner, so the user can start over.
        QTRY_VERIFY_WITH_TIMEOUT(control<QToolButton>(m_window.get(), u"refreshButton"_s)->isEnabled()
                                     && deviceEntry(partner.name),
                                 kDiscoveryMs);
        QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join(u'\n')));
    }

    void synchronisesWithAPartner_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::addRow("tapped") << false;
        QTest::addRow("Enter") << true;
    }

    // The window and a kestrin-cli partner find each other on loopback, pair when the user taps the partner (or
    // presses Enter on it) and merge both stores when the user presses the synchronise button.
    void synchronisesWithAPartner()
    {
        QFETCH(bool, byKeyboard);
        const QString password = randomText(u"sync-"_s);
        const QString partnerName = randomText(u"partner-"_s);
        const QString partnerDir = m_dir->filePath(u"partner"_s);
        // A partner store with password pw1, given twice as the command's input.
        cli(partnerDir, {u"passwd"_s}, "pw1\npw1\n");
        cli(partnerDir, {u"set"_s, u"DeviceName"_s, partnerName});
        // Takes the store password, then the synchronisation password shared with the window.
        cli(partnerDir, {u"set"_s, u"ComPassword"_s}, "pw1\n" + password.toUtf8() + '\n');
        // The partner's only data is a folder FromPartner with table Cars and one line.
        cli(partnerDir, {u"add"_s, u"FromPartner"_s, u"Cars"_s, u"red"_s});

        // This device has the folders Mine and Zeta, and is left positioned on Mine.
        startDevice(randomText(u"window-"_s), password);
        addFolder(u"Mine"_s);
        addFolder(u"Zeta"_s);
        QVERIFY(recordStore->folderSet.findKey({u"mine"_s}));
        MessageAnswers boxes;
        // Started in the background before the window is shown and waits for a partner; it is
        // checked after the exchange.
        QProcess *partner = startCli(partnerDir, {u"sync"_s, u"--wait"_s, u"--timeout"_s, u"120"_s}, "pw1\n");
        showWindow();

        pairAndSync(partnerName, byKeyboard);
        // Pairing failed, and the remaining steps depend on it.
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(
            control<QPlainTextEdit>(m_window.get(), u"messageLog"_s)->toPlainText().contains(u"Synchronization done"_s),
            kExchangeMs);
        // The log shows progress, then a report counting what came from the partner: one folder
        // and its one line.
        QVERIFY2(
            control<QPlainTextEdit>(m_window.get(), u"messageLog"_s)->toPlainText().contains(u"Synchronizing..."_s),
            qPrintable(control<QPlainTextEdit>(m_window.get(), u"messageLog"_s)->toPlainText()));
        // The report, in the window's language.
        for (const QString &line :
             {u"Folders: 1 added, 0 changed, 0 deleted"_s, u"Lines: 1 added, 0 changed, 0 deleted"_s})
            QVERIFY2(control<QPlainTextEdit>(m_window.get(), u"messageLog"_s)->toPlainText().contains(line),
                     qPrintable(control<QPlainTextEdit>(m_window.get(), u"messageLog"_s)->toPlainText()));
        QTRY_VERIFY_WITH_TIMEOUT(!control<QProgressBar>(m_window.get(), u"busyIndicator"_s)->isVisible(), kExchangeMs);
        // The partner ends by itself once the exchange is done.
        QVERIFY(finished(partner));
        QVERIFY2(partner->exitCode() == 0, partner->readAllStandardError().constData());
        QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join(u'\n')));

        // Back closes the window; the store reopens on Mine with all three folders in order.
        QTest::mouseClick(control<QToolButton>(m_window.get(), u"backButton"_s), Qt::LeftButton);
        QVERIFY(recordStore->isOpen());
        QCOMPARE(recordStore->folderNameField->asString(), u"Mine"_s);
        QCOMPARE(folderNames(), (QStringList{u"FromPartner"_s, u"Mine"_s, u"Zeta"_s}));
        QVERIFY(recordStore->folderSet.findKey({u"FromPartner"_s}));
        QVERIFY(recordStore->tableSet.findKey({u"FromPartner"_s, u"Cars"_s}));
        // The exchange folders are left without files.
        for (const QString &folder : {appConfig.dbInDir, appConfig.inDir, appConfig.outDir})
            QVERIFY2(QDir(folder).entryList(QDir::Files).isEmpty(), qPrintable(folder));

        // The partner's store now lists this device's folders as well, so the merge went both
        // ways.
        QProcess *ls = startCli(partnerDir, {u"ls"_s}, "pw1\n");
        QVERIFY(finished(ls));
        QCOMPARE(QString::fromUtf8(ls->readAllStandardOutput()), u"FromPartner\nMine\nZeta\n"_s);
    }

    void mostLinesDeletedAsksFirst_data()
    {
        QTest::addColumn<bool>("goAhead");
        QTest::addRow("yes") << true;
        QTest::addRow("no") << false;
    }

    // The partner deleted the folder that holds all of this device's 25 lines: the window asks before it merges;
    // Yes merges, No leaves the data as it was and says why.
    void mostLinesDeletedAsksFirst()
    {
        QFETCH(bool, goAhead);
        const QString password = randomText(u"sync-"_s);
        const QString partnerName = randomText(u"partner-"_s);
        const QString partnerDir = m_dir->filePath(u"partner"_s);
        cli(partnerDir, {u"passwd"_s}, "pw1\npw1\n");
        cli(partnerDir, {u"set"_s, u"DeviceName"_s, partnerName});
        cli(partnerDir, {u"set"_s, u"ComPassword"_s}, "pw1\n" + password.toUtf8() + '\n');
        // The same store on two devices: this one takes the partner's key.
        QVERIFY(QDir().mkpath(m_dir->filePath(u"data/db"_s)));
        // This device's store takes the partner's key file, which the window opens with pw1
        // through useTestStoreKey.
        QVERIFY(QFile::copy(partnerDir + u"/db/Kestrin.key"_s, m_dir->filePath(u"data/db/Kestrin.key"_s)));

        startDevice(randomText(u"window-"_s), password);
        addFolder(u"Many"_s);
        // Table T in folder Many, the folder record current after its post.
        recordStore->tableSet.append();
        recordStore->tableNameField->setAsString(u"T"_s);
        recordStore->tableSet.post();
        // 25 lines holding 0 to 24, all in the one table.
        for (int i = 0; i < 25; ++i) {
            recordStore->lineSet.append();
            recordStore->lineValue1Field->setAsString(QString::number(i));
            recordStore->lineSet.post();
        }
        // The lines are written to the store's files, which the partner's folder is about to copy.
        recordStore->mergeAllChanges();
        recordStore->saveFiles();
        // The partner starts as a copy of this store.
        QVERIFY(QDir().mkpath(partnerDir + u"/db"_s));
        // Each partner file is removed first, because QFile::copy does not overwrite an existing
        // file.
        for (const QString &name : QDir(appConfig.dbDir).entryList(QDir::Files)) {
            QFile::remove(partnerDir + u"/db/"_s + name);
            QVERIFY(QFile::copy(appConfig.dbDir + u'/' + name, partnerDir + u"/db/"_s + name));
        }
        // The partner deletes Many, and with it all 25 lines.
        cli(partnerDir, {u"rm"_s, u"Many"_s});

        MessageAnswers boxes;
        // The answer given to the question the window asks before merging.
        boxes.answer(goAhead ? QMessageBox::Yes : QMessageBox::No);
        QProcess *partner = startCli(partnerDir, {u"sync"_s, u"--wait"_s, u"--timeout"_s, u"120"_s}, "pw1\n");
        showWindow();
        pairAndSync(partnerName, false);
        if (QTest::currentTestFailed())
            return;
        // Yes gives a report of 25 lines deleted; No gives the refusal, with 25 of 25 counted.
        const QString expected = goAhead
                                     ? u"Lines: 0 added, 0 changed, 25 deleted"_s
                                     : u"Not synchronized: it would have deleted 25 of the 25 lines on this device."_s;
        QTRY_VERIFY2_WITH_TIMEOUT(
            control<QPlainTextEdit>(m_window.get(), u"messageLog"_s)->toPlainText().contains(expected),
            qPrintable(control<QPlainTextEdit>(m_window.get(), u"messageLog"_s)->toPlainText()
                       + boxes.texts().join(u'\n')),
            kExchangeMs);
        QTRY_VERIFY_WITH_TIMEOUT(!control<QProgressBar>(m_window.get(), u"busyIndicator"_s)->isVisible(), kExchangeMs);
        // Exactly one box in both rows: the question itself.
        QCOMPARE(boxes.texts(), QStringList{u"This synchronization would delete 25 of the 25 lines on this device. Do "
                                            u"you want to go ahead ?"_s});
        QVERIFY(finished(partner));
        QVERIFY2(partner->exitCode() == 0, partner->readAllStandardError().constData());
        QTest::mouseClick(control<QToolButton>(m_window.get(), u"backButton"_s), Qt::LeftButton);
        // After Yes no folder remains; after No, Many is still there.
        QCOMPARE(folderNames(), goAhead ? QStringList() : QStringList{u"Many"_s});
    }
};

QTEST_MAIN(TestGuiSync)
#include "test_gui_sync.moc"
