// The profile settings window: password rules, nothing changed by a refused confirmation, the language switch.
#include "test_gui_main_fixture.h"

#include "app/account/ProfileDialog.h"
#include "store/SettingsStore.h"
#include "store/StoreKeys.h"

#include <QAction>
#include <QComboBox>
#include <QSpinBox>

#include <QLabel>
#include <algorithm>

using namespace Qt::StringLiterals;

class TestGuiAccount : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<GuiSession> s;

    // Shows the window (window-modal, so the test goes on) and fills the boxes that are given.
    void showWith(const QString &owner, const QString &email)
    {
        profileDialog->open();
        QVERIFY(profileDialog->isVisible());
        box(u"ownerEdit"_s)->setText(owner);
        box(u"emailEdit"_s)->setText(email);
    }

    static QByteArray fileBytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The box by its object name; none for an empty name.
    static QLineEdit *box(const QString &name)
    {
        return name.isEmpty() ? nullptr : control<QLineEdit>(profileDialog, name);
    }

    // After a refused confirmation the box at fault has the focus, its text all selected.
    static void checkFault(const QString &faultName)
    {
        QLineEdit *fault = box(faultName);
        QVERIFY2(fault, qPrintable(faultName));
        QCOMPARE(profileDialog->focusWidget(), fault);
        QCOMPARE(fault->selectedText(), fault->text());
    }

    // Every box the window shows has a label above it that shows too and names it.
    static void checkLabelled()
    {
        for (QLineEdit *shown : profileDialog->findChildren<QLineEdit *>()) {
            if (!shown->isVisible() || qobject_cast<QSpinBox *>(shown->parentWidget()))
                continue;
            const QList<QLabel *> labels = profileDialog->findChildren<QLabel *>();
            const bool named = std::any_of(labels.begin(), labels.end(), [shown](const QLabel *label) {
                return label->isVisible() && !label->text().isEmpty() && label->geometry().bottom() < shown->y()
                       && shown->y() - label->geometry().bottom() < shown->height();
            });
            QVERIFY2(named, qPrintable(shown->objectName()));
        }
    }

private Q_SLOTS:
    void init()
    {
        s = std::make_unique<GuiSession>();
        s->startConfig();
        s->openMain();
    }

    void cleanup() { s.reset(); }

    void firstPassword_data()
    {
        QTest::addColumn<QString>("new1");
        QTest::addColumn<QString>("new2");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("message"); // empty: saved
        QTest::addColumn<QString>("fault");   // the box that takes the focus after the message
        const QString ana = QStringLiteral("Ana");
        const QString new1 = QStringLiteral("newPasswordEdit");
        QTest::addRow("both empty") << QString() << QString() << ana << QStringLiteral("EPasswordShort") << new1;
        QTest::addRow("two characters") << QStringLiteral("ab") << QStringLiteral("ab") << ana
                                        << QStringLiteral("EPasswordShort") << new1;
        QTest::addRow("two within blanks")
            << QStringLiteral("  ab  ") << QStringLiteral("  ab  ") << ana << QStringLiteral("EPasswordShort") << new1;
        QTest::addRow("repetition differs")
            << QStringLiteral("abc") << QStringLiteral("abd") << ana << QStringLiteral("ERepeatPassword")
            << QStringLiteral("repeatPasswordEdit");
        QTest::addRow("valid, no owner") << QStringLiteral("abc") << QStringLiteral("abc") << QStringLiteral("  ")
                                         << QStringLiteral("EOwnerEmpty") << QStringLiteral("ownerEdit");
        QTest::addRow("valid") << QStringLiteral("abc") << QStringLiteral("abc") << ana << QString() << QString();
        QTest::addRow("valid within blanks")
            << QStringLiteral(" abc  ") << QStringLiteral("abc") << ana << QString() << QString();
    }

    // No password yet: only the new-password boxes; a refused confirmation changes nothing, not even the hash in
    // memory; an accepted one stores the hash of the trimmed password.
    void firstPassword()
    {
        QFETCH(QString, new1);
        QFETCH(QString, new2);
        QFETCH(QString, owner);
        QFETCH(QString, message);
        QFETCH(QString, fault);
        showWith(owner, QStringLiteral(" ana@example.org "));
        QVERIFY(!box(u"currentPasswordEdit"_s)->isVisible());
        QVERIFY(box(u"newPasswordEdit"_s)->isVisible() && box(u"repeatPasswordEdit"_s)->isVisible());
        checkLabelled();
        box(u"newPasswordEdit"_s)->setText(new1);
        box(u"repeatPasswordEdit"_s)->setText(new2);
        QTest::mouseClick(control<QPushButton>(profileDialog, u"okButton"_s), Qt::LeftButton);

        if (message.isEmpty()) {
            QVERIFY(s->boxes.texts().isEmpty());
            QVERIFY(!profileDialog->isVisible());
            // The trimmed password opens the new key file; no hash of it is kept anywhere.
            QVERIFY(readKeyFile(appConfig.dbDir).unlock(QStringLiteral("abc")));
            QVERIFY(!readKeyFile(appConfig.dbDir).unlock(QStringLiteral("abd")));
            QVERIFY(appConfig.passwordHash.isEmpty());
            QCOMPARE(appConfig.email, QStringLiteral("ana@example.org"));
            // What was saved is what the next start reads, once the key is open.
            QVERIFY(SettingsStore::isProtectedFile());
            appConfig.email.clear();
            settingsStore->load();
            QCOMPARE(appConfig.email, QStringLiteral("ana@example.org"));
        } else {
            QCOMPARE(s->boxes.texts(), QStringList{translated(message)});
            QVERIFY(profileDialog->isVisible());
            QVERIFY(!isProtectedStore(appConfig.dbDir));
            QVERIFY(appConfig.ownerName.isEmpty());
            QVERIFY(!QFile::exists(SettingsStore::filePath()));
            QCOMPARE(box(u"newPasswordEdit"_s)->text(), new1.trimmed());
            QCOMPARE(box(u"ownerEdit"_s)->text(), owner.trimmed());
            checkFault(fault);
            profileDialog->close();
        }
    }

    void changePassword_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("passwordAfter");
        QTest::addColumn<QString>("fault");
        const QString old = GuiSession::Password;
        QTest::addRow("kept") << QString() << QString() << QString() << old << QString();
        QTest::addRow("blanks kept") << QStringLiteral("   ") << QString() << QString() << old << QString();
        QTest::addRow("wrong current") << QStringLiteral("nope") << QStringLiteral("fresh")
                                       << QStringLiteral("EPasswordWrong") << old
                                       << QStringLiteral("currentPasswordEdit");
        QTest::addRow("no new password") << QStringLiteral("secret") << QString() << QStringLiteral("EPasswordShort")
                                         << old << QStringLiteral("newPasswordEdit");
        QTest::addRow("changed") << QStringLiteral(" secret ") << QStringLiteral("fresh") << QString()
                                 << QStringLiteral("fresh") << QString();
    }

    // With a password: an empty current-password box keeps it; the new-password boxes, labelled, show as soon as
    // the current password is typed, and hide again when it is erased.
    void changePassword()
    {
        QFETCH(QString, current);
        QFETCH(QString, newPassword);
        QFETCH(QString, message);
        QFETCH(QString, passwordAfter);
        QFETCH(QString, fault);
        s->seed({{u"Work"_s, {u"Cars"_s}}});
        s->protectStore();
        const QMap<QString, QByteArray> before = s->storeFiles();
        QVERIFY(before.contains(u"db/Values.ccds"_s));
        showWith(QStringLiteral("Ana"), QStringLiteral("ana@example.org"));
        QVERIFY(box(u"currentPasswordEdit"_s)->isVisible());
        QVERIFY(box(u"currentPasswordEdit"_s)->text().isEmpty());
        QVERIFY(!box(u"newPasswordEdit"_s)->isVisible() && !box(u"repeatPasswordEdit"_s)->isVisible());
        checkLabelled();
        QTest::keyClicks(box(u"currentPasswordEdit"_s), current);
        QCOMPARE(box(u"newPasswordEdit"_s)->isVisible(), !current.isEmpty());
        QCOMPARE(box(u"repeatPasswordEdit"_s)->isVisible(), !current.isEmpty());
        checkLabelled();
        box(u"newPasswordEdit"_s)->setText(newPassword);
        box(u"repeatPasswordEdit"_s)->setText(newPassword);
        QTest::mouseClick(control<QPushButton>(profileDialog, u"okButton"_s), Qt::LeftButton);
        QCOMPARE(s->boxes.texts(), message.isEmpty() ? QStringList() : QStringList{translated(message)});
        QCOMPARE(profileDialog->isVisible(), !message.isEmpty());
        QVERIFY(readKeyFile(appConfig.dbDir).unlock(passwordAfter));
        QCOMPARE(bool(readKeyFile(appConfig.dbDir).unlock(GuiSession::Password)),
                 passwordAfter == GuiSession::Password);
        // Of the store only the key file changes: no table file, no backup.
        const auto tableFiles = [](QMap<QString, QByteArray> files) {
            files.removeIf([](const auto &file) {
                return !file.key().startsWith(u"db/"_s) || file.key().endsWith(u".key"_s);
            });
            return files;
        };
        QCOMPARE(tableFiles(s->storeFiles()), tableFiles(before));
        if (!message.isEmpty()) {
            checkFault(fault);
            box(u"currentPasswordEdit"_s)->clear();
            QVERIFY(!box(u"newPasswordEdit"_s)->isVisible() && box(u"newPasswordEdit"_s)->text().isEmpty());
        }
        profileDialog->close();
    }

    // The recovery code is shown once, opens the store in place of the password, and lets a new password be set.
    void recoveryCode()
    {
        s->protectStore();
        s->logOn();
        showWith(QStringLiteral("Ana"), QStringLiteral("ana@example.org"));
        QVERIFY(control<QLabel>(profileDialog, u"lossWarningLabel"_s)->isVisible());
        QPushButton *make = control<QPushButton>(profileDialog, u"recoveryButton"_s);
        QVERIFY(make->isVisible());
        QTest::mouseClick(make, Qt::LeftButton);
        const QString shown = s->boxes.lastText();
        QVERIFY2(shown.startsWith(translated(u"RecoveryCodeShown"_s)), qPrintable(shown));
        const QString code = shown.section(u'\n', -1);
        QVERIFY2(isRecoveryCode(code), qPrintable(code));
        QVERIFY(readKeyFile(appConfig.dbDir).unlock(code));
        // As the current password it sets a new one.
        QTest::keyClicks(box(u"currentPasswordEdit"_s), code.toLower());
        box(u"newPasswordEdit"_s)->setText(u"after recovery"_s);
        box(u"repeatPasswordEdit"_s)->setText(u"after recovery"_s);
        QTest::mouseClick(control<QPushButton>(profileDialog, u"okButton"_s), Qt::LeftButton);
        QVERIFY(!profileDialog->isVisible());
        QVERIFY(readKeyFile(appConfig.dbDir).unlock(u"after recovery"_s));
        QVERIFY(!readKeyFile(appConfig.dbDir).unlock(GuiSession::Password));
    }

    void language_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("language");
        QTest::addRow("Portuguese") << 1 << QStringLiteral("pt");
        QTest::addRow("English kept") << 0 << QStringLiteral("en");
    }

    // The language applies and reaches the INI file at once, and stays when the window is cancelled; the settings
    // file waits for the next save.
    void language()
    {
        QFETCH(int, entry);
        QFETCH(QString, language);
        s->logOn();
        settingsStore->save();
        const QByteArray settingsBefore = fileBytes(SettingsStore::filePath());
        showWith(QStringLiteral("Ana"), QStringLiteral("ana@example.org"));
        QCOMPARE(control<QComboBox>(profileDialog, u"languageBox"_s)->currentIndex(), 0);
        const QString englishOwner = control<QLabel>(profileDialog, u"ownerLabel"_s)->text();

        control<QComboBox>(profileDialog, u"languageBox"_s)->setCurrentIndex(entry);
        Q_EMIT control<QComboBox>(profileDialog, u"languageBox"_s)->activated(entry);
        QCOMPARE(appConfig.languageId, language);
        QCOMPARE(control<QLabel>(profileDialog, u"ownerLabel"_s)->text() != englishOwner,
                 language == QLatin1String("pt"));
        QCOMPARE(control<QLabel>(profileDialog, u"languageLabel"_s)->text(), translated(QStringLiteral("Language")));
        QCOMPARE(control<QPushButton>(profileDialog, u"okButton"_s)->text(), translated(QStringLiteral("OK")));
        QTest::mouseClick(control<QPushButton>(profileDialog, u"cancelButton"_s), Qt::LeftButton);
        QVERIFY(!profileDialog->isVisible());

        QCOMPARE(appConfig.languageId, language);
        QCOMPARE(control<QAction>(logonWindow, u"profileAction"_s)->text(), translated(QStringLiteral("Account")));
        QCOMPARE(fileBytes(SettingsStore::filePath()), settingsBefore);
        const QString ini = QString::fromUtf8(fileBytes(appConfig.iniFile));
        if (language == QLatin1String("pt"))
            QVERIFY2(ini.contains(QStringLiteral("LanguageID=pt")), qPrintable(ini));
        else
            QVERIFY(!ini.contains(QStringLiteral("LanguageID=pt")));
    }

    // Closed before any logon, the window hands back to the start-up cycle, now every 2 seconds; after a logon it
    // does not.
    void closingRestartsTheCycle_data()
    {
        QTest::addColumn<bool>("logged");
        QTest::addRow("before logon") << false;
        QTest::addRow("after logon") << true;
    }

    void closingRestartsTheCycle()
    {
        QFETCH(bool, logged);
        if (logged)
            s->logOn();
        showWith(QStringLiteral("Ana"), QStringLiteral("ana@example.org"));
        QTest::keyClick(profileDialog, Qt::Key_Escape);
        QVERIFY(!profileDialog->isVisible());
        QCOMPARE(control<QTimer>(mainWindow, u"logonTimer"_s)->isActive(), !logged);
        if (!logged)
            QCOMPARE(control<QTimer>(mainWindow, u"logonTimer"_s)->interval(), 2000);
        control<QTimer>(mainWindow, u"logonTimer"_s)->stop();
    }
};

QTEST_MAIN(TestGuiAccount)
#include "test_gui_account.moc"
