// Replays a fuzz target on the inputs kept for it: the findings that once broke it (tests/fixtures/fuzz/<target>/)
// and its seed corpus (fuzz/corpus/<target>/). The target aborts on a fault, which fails the run.
#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

class FuzzReplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replay_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty input") << QString();
        const QString name = QStringLiteral(FUZZ_TARGET_NAME);
        for (const QString &folder : {QStringLiteral(KESTRIN_FIXTURES_DIR "/fuzz/") + name,
                                      QStringLiteral(KESTRIN_FUZZ_DIR "/corpus/") + name}) {
            const QDir dir(folder);
            for (const QString &file : dir.entryList(QDir::Files, QDir::Name))
                QTest::newRow(qPrintable(file)) << dir.filePath(file);
        }
    }

    void replay()
    {
        QFETCH(QString, path);
        QByteArray bytes;
        if (!path.isEmpty()) {
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            bytes = file.readAll();
        }
        QCOMPARE(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())), 0);
    }
};

QTEST_GUILESS_MAIN(FuzzReplay)
#include "fuzz_replay.moc"
