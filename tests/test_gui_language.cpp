// Every text the windows show comes from the language file of the chosen language, and no message box shows a path:
// each window is opened in English and in Portuguese over a store of long names, accents and right-to-left text, and
// a few failures are provoked.
#include "test_gui_main_fixture.h"

#include "app/account/ProfileDialog.h"
#include "app/backup/BackupWindow.h"
#include "app/folder/FolderDialog.h"
#include "app/main/AboutDialog.h"
#include "app/shell/WindowParts.h"
#include "app/sync/SyncWindow.h"
#include "app/table/TableDialog.h"
#include "app/table/TableWindow.h"
#include "env/TextDecode.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kLongFolder = u"Documentos da família Conceição com um nome bem comprido para a janela"_s;
const QString kRtlFolder = u"دفتر العناوين"_s;
const QString kLongTable = u"Receitas de bacalhau à Gomes de Sá, pastéis de nata e outras coisas boas"_s;
const QString kTitle = u"Ingrediente"_s;
const QString kValue = u"Azeite virgem extra"_s;

// The texts of a language file, each cut at its %1, %2... into the pieces that the program shows around what it
// fills in; longest first, so that a long text is taken out before a short one inside it.
QStringList languagePieces(const QString &languageId)
{
    QFile file(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-") + languageId + u".ini"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList pieces;
    for (const QString &line : decodeText(file.readAll()).split(u'\n')) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0 || line.startsWith(u';') || line.startsWith(u'['))
            continue;
        for (const QString &piece :
             line.mid(equals + 1).trimmed().split(QRegularExpression(u"%\\d|§§"_s), Qt::SkipEmptyParts)) {
            // Pieces without a letter ("." after a name) would cut into the names they stand beside.
            if (std::any_of(piece.cbegin(), piece.cend(), [](QChar c) { return c.isLetter(); }))
                pieces << piece.trimmed();
        }
    }
    std::sort(pieces.begin(), pieces.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return pieces;
}

// A piece or a name as a pattern that never matches inside a longer word (the piece "a" inside a file's name).
QRegularExpression wholeWords(const QString &part)
{
    const auto wordChar = [](QChar c) { return c.isLetterOrNumber(); };
    QString pattern = QRegularExpression::escape(part);
    if (wordChar(part.front()))
        pattern.prepend(u"(?<!\\w)"_s);
    if (wordChar(part.back()))
        pattern.append(u"(?!\\w)"_s);
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// What is left of a shown text once the language file's pieces and the names that are no text of the program (the
// user's data, the program's and the system's names) are taken out: any letter left was not translated.
QString untranslatedRest(const QString &text, const QStringList &pieces, const QStringList &names)
{
    const auto rest = [&text](const QStringList &first, const QStringList &then) {
        QString left = text;
        left.remove(u'&'); // mnemonics
        for (const QStringList *list : {&first, &then}) {
            for (const QString &part : *list) {
                if (!part.isEmpty())
                    left.remove(wholeWords(part));
            }
        }
        const bool hasLetter = std::any_of(left.cbegin(), left.cend(), [](QChar c) { return c.isLetter(); });
        return hasLetter ? left.simplified() : QString();
    };
    // A text of the file may hold a name ("About Kestrin"), a name may hold a text of the file ("Contacts").
    const QString textsFirst = rest(pieces, names);
    return textsFirst.isEmpty() ? textsFirst : rest(names, pieces);
}

// Whether the object belongs to one of Qt's own dialogs, whose texts come from Qt's catalogues.
bool isInQtDialog(const QObject *object, const QWidget *window)
{
    for (const QObject *up = object->parent(); up && up != window; up = up->parent()) {
        if (qobject_cast<const QFileDialog *>(up))
            return true;
    }
    return false;
}

// The texts a window shows: its title, and the captions, prompts, headers and tips of what is visible in it.
QStringList shownTexts(QWidget *window)
{
    QStringList texts{window->windowTitle()};
    // Windows of their own (Qt's file dialogs among them) are looked at on their own, or not at all.
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->window() != window || !widget->isVisibleTo(window))
            continue;
        texts << widget->toolTip() << widget->accessibleName();
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(widget))
            texts << edit->placeholderText();
        else if (auto *group = qobject_cast<QGroupBox *>(widget))
            texts << group->title();
        if (auto *view = qobject_cast<QAbstractItemView *>(widget); view && view->model()) {
            for (int column = 0; column < view->model()->columnCount(); ++column)
                texts << view->model()->headerData(column, Qt::Horizontal).toString();
            for (int row = 0; row < view->model()->rowCount() && row < 50; ++row)
                texts << view->model()->index(row, 0).data().toString();
        }
    }
    for (QAction *action : window->findChildren<QAction *>()) {
        if (action->isVisible() && !isInQtDialog(action, window))
            texts << action->text() << action->toolTip();
    }
    texts.removeAll(QString());
    return texts;
}

} // namespace

class TestGuiLanguage : public QObject
{
    Q_OBJECT

private:
    QStringList m_pieces;
    QStringList m_names;
    QStringList m_untranslated;

    void check(QWidget *window)
    {
        QVERIFY(window->isVisible());
        QCoreApplication::processEvents();
        for (const QString &text : shownTexts(window)) {
            if (const QString rest = untranslatedRest(text, m_pieces, m_names); !rest.isEmpty())
                m_untranslated << window->objectName() + u": \""_s + text + u"\" ("_s + rest + u')';
        }
        // The title of a window's title bar reads whole in either language: drawn smaller if need be, never cut.
        window->grab();
        for (const QWidget *bar : window->findChildren<QWidget *>(u"TitleBar"_s)) {
            for (QLabel *title : bar->findChildren<QLabel *>()) {
                if (title->objectName() != u"titleLabel")
                    continue;
                QVERIFY2(dynamic_cast<NameLabel *>(title) && title->toolTip().isEmpty(),
                         qPrintable(window->objectName() + u": "_s + title->text()));
            }
        }
    }

    static void addLine(const QString &v1)
    {
        recordStore->lineSet.append();
        recordStore->lineValue1Field->setAsString(v1);
        recordStore->lineSet.post();
    }

private Q_SLOTS:
    void everyTextComesFromTheLanguageFile_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addRow("English") << u"en"_s;
        QTest::addRow("Portuguese") << u"pt"_s;
    }

    void everyTextComesFromTheLanguageFile()
    {
        QFETCH(QString, language);
        m_pieces = languagePieces(language);
        QVERIFY(!m_pieces.isEmpty());
        m_untranslated.clear();

        GuiSession s;
        s.startConfig(u"[App]\nLanguageID="_s + language + u'\n');
        const QString device = u"Portátil da Sofia"_s;
        m_names = {kLongFolder,
                   kRtlFolder,
                   kLongTable,
                   kTitle,
                   kValue,
                   device,
                   u"Kestrin"_s,
                   appConfig.versionText,
                   QSysInfo::prettyProductName(),
                   u"Qt"_s,
                   u"English"_s,
                   u"Português"_s};
        MainWindow &window = s.openMain();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        check(&window);
        s.seed({{kLongFolder, {kLongTable}}, {kRtlFolder, {u"Contactos"_s}}});
        m_names << u"Contactos"_s;
        appConfig.passwordHash = hashPassword(GuiSession::Password);
        logonWindow->show();
        check(logonWindow);
        s.logOn();
        if (QTest::currentTestFailed())
            return;

        QVERIFY(recordStore->folderSet.findKey({kLongFolder}));
        recordStore->tableSet.first();
        recordStore->tableSet.edit();
        recordStore->tableTitle1Field->setAsString(kTitle);
        recordStore->tableSet.post();
        addLine(kValue);
        check(&window);
        window.showDrawer();
        check(&window);
        window.hideDrawer();

        recordStore->folderSet.edit();
        folderDialog->open();
        check(folderDialog);
        QTest::mouseClick(control<QPushButton>(folderDialog, u"cancelButton"_s), Qt::LeftButton);
        recordStore->tableSet.edit();
        tableDialog->open();
        check(tableDialog);
        QTest::mouseClick(control<QPushButton>(tableDialog, u"cancelButton"_s), Qt::LeftButton);

        tableWindow->open();
        check(tableWindow);
        // A question of the table window: the buttons too are in the chosen language.
        s.boxes.answer(QMessageBox::No);
        control<QAction>(tableWindow, u"deleteLineAction"_s)->trigger();
        tableWindow->close();

        QString note = u"Antes da mudança"_s;
        m_names << note;
        recordStore->createBackup(appConfig.backupDir, note, true);
        backupWindow->open();
        check(backupWindow);
        // Failures that name files: a damaged archive to restore, and an import over an existing name.
        QFile damaged(QDir(appConfig.backupDir).filePath(u"danificada.zip"_s));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("not an archive");
        damaged.close();
        backupWindow->hide();
        backupWindow->open();
        QListWidget *backups = control<QListWidget>(backupWindow, u"backupList"_s);
        const QList<QListWidgetItem *> found = backups->findItems(u"danificada"_s, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        backups->setCurrentItem(found.first());
        s.boxes.answer(QMessageBox::Yes);
        control<QAction>(backupWindow, u"restoreAction"_s)->trigger();
        QDir().mkpath(appConfig.docsDir);
        QVERIFY(QFile::copy(damaged.fileName(), QDir(appConfig.docsDir).filePath(u"danificada.zip"_s)));
        s.boxes.chooseFile(QDir(appConfig.docsDir).filePath(u"danificada.zip"_s));
        control<QAction>(backupWindow, u"importAction"_s)->trigger();
        backupWindow->close();

        aboutDialog->open();
        check(aboutDialog);
        aboutDialog->close();

        appConfig.deviceName = device;
        appConfig.syncPassword = u"partilhado"_s;
        syncWindow->open();
        check(syncWindow);
        syncWindow->close();

        profileDialog->open();
        check(profileDialog);
        profileDialog->close();
        appConfig.passwordHash.clear();
        profileDialog->open();
        check(profileDialog);
        profileDialog->close();

        QVERIFY2(m_untranslated.isEmpty(), qPrintable(m_untranslated.join(u'\n')));

        // Four boxes: the line's question, the restore's question and failure, the import's failure.
        const QStringList boxes = s.boxes.texts();
        QVERIFY2(boxes.size() == 4, qPrintable(boxes.join(u'\n')));
        for (const QString &text : boxes) {
            QVERIFY2(
                untranslatedRest(text, m_pieces, m_names + QStringList{u"danificada.zip"_s, u"danificada"_s}).isEmpty(),
                qPrintable(text));
            QVERIFY2(!text.contains(QRegularExpression(u"(^|[\\s\"'(:])/\\w"_s)), qPrintable(text));
            QVERIFY2(!text.contains(QDir::tempPath()), qPrintable(text));
        }
        if (language == u"pt") {
            for (const QString &caption : s.boxes.buttonTexts()) {
                const QString plain = QString(caption).remove(u'&');
                QVERIFY2(!QStringList({u"Yes"_s, u"No"_s, u"Cancel"_s}).contains(plain), qPrintable(caption));
            }
        }
    }
};

QTEST_MAIN(TestGuiLanguage)
#include "test_gui_language.moc"
