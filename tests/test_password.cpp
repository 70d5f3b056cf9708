// The owner's password hash and the rules for changing it.
#include "env/KError.h"
#include "env/Translation.h"
#include "store/Password.h"

#include <QCryptographicHash>
#include <QTest>

class TestPassword : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The change rows compare messages with texts from the English language file, so it must load
    // before any test runs; a failed load stops the whole case.
    void initTestCase() { QVERIFY(loadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini"))); }

    void hash_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("hash");
        const QString abc = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::addRow("plain") << QStringLiteral("abc") << abc;
        // This row expects the same hash as "plain", so leading and trailing spaces, tabs, CR and
        // LF are trimmed before hashing.
        QTest::addRow("blanks and controls around") << QStringLiteral(" \t abc \r\n") << abc;
        // The expected hash comes from the explicit UTF-8 bytes, so hashPassword must encode the
        // text as UTF-8 before hashing.
        QTest::addRow("non-ASCII as UTF-8")
            << QStringLiteral("ação")
            << QString::fromLatin1(
                   QCryptographicHash::hash(QByteArray("a\xc3\xa7\xc3\xa3o"), QCryptographicHash::Sha256).toHex());
    }

    void hash()
    {
        QFETCH(QString, password);
        QFETCH(QString, hash);
        QCOMPARE(hashPassword(password), hash);
        QVERIFY(passwordMatches(password, hash));
        // Matching compares the hex exactly, so an uppercase copy of a correct hash is refused.
        QVERIFY(!passwordMatches(password, hash.toUpper()));
        QVERIFY(!passwordMatches(password + u'x', hash));
        // An empty stored hash matches no password.
        QVERIFY(!passwordMatches(password, QString()));
    }

    void change_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("repetition");
        QTest::addColumn<QString>("errorKey");
        // Rows with an empty stored hash set a first password, where current is not checked; rows
        // with this hash change an existing one.
        const QString stored = hashPassword(QStringLiteral("old"));
        QTest::addRow("first, empty") << QString() << QString() << QString() << QString()
                                      << QStringLiteral("EPasswordShort");
        QTest::addRow("first, two chars") << QString() << QString() << QStringLiteral("ab") << QStringLiteral("ab")
                                          << QStringLiteral("EPasswordShort");
        // Length is judged after trimming, so "  ab  " counts as two characters and is still too
        // short.
        QTest::addRow("two chars in blanks") << QString() << QString() << QStringLiteral("  ab  ")
                                             << QStringLiteral("ab") << QStringLiteral("EPasswordShort");
        QTest::addRow("repetition differs") << QString() << QString() << QStringLiteral("abc") << QStringLiteral("abd")
                                            << QStringLiteral("ERepeatPassword");
        // " abc " and "abc" agree only after trimming, so the repetition is compared with the
        // trimmed fresh value.
        QTest::addRow("first, good") << QString() << QString() << QStringLiteral(" abc ") << QStringLiteral("abc")
                                     << QString();
        QTest::addRow("change, wrong current") << stored << QStringLiteral("olx") << QStringLiteral("abc")
                                               << QStringLiteral("abc") << QStringLiteral("EPasswordWrong");
        // The wrong current password is reported before the empty new one's length, so that check
        // comes first.
        QTest::addRow("change, all empty")
            << stored << QString() << QString() << QString() << QStringLiteral("EPasswordWrong");
        QTest::addRow("change, good") << stored << QStringLiteral(" old") << QStringLiteral("abc")
                                      << QStringLiteral("abc") << QString();
    }

    void change()
    {
        QFETCH(QString, stored);
        QFETCH(QString, current);
        QFETCH(QString, fresh);
        QFETCH(QString, repetition);
        QFETCH(QString, errorKey);
        try {
            const QString hash = newPasswordHash(stored, current, fresh, repetition);
            QVERIFY2(errorKey.isEmpty(), "the change should have been refused");
            // The untrimmed fresh value hashes the same as its trimmed form, because hashPassword
            // trims.
            QCOMPARE(hash, hashPassword(fresh));
        } catch (const KError &e) {
            QVERIFY2(!errorKey.isEmpty(), qPrintable(e.message()));
            // Each refusal is a KError whose message is the translated text of the row's key.
            QCOMPARE(e.message(), translated(errorKey));
        }
    }
};

QTEST_GUILESS_MAIN(TestPassword)
#include "test_password.moc"
