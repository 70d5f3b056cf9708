// The program's pictures and its style sheet: both are loaded quietly at run time, so a broken drawing or a
// style sheet Qt cannot parse would only show as a blank or unstyled window.
#include "app/shell/ImageList.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace {
QStringList g_warnings;

void recordWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings.append(message);
}

int paintedPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}
}

class TestGuiImages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyPictureIsDrawn_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < ImageList::Count; ++i)
            QTest::addRow("%d", i) << i;
    }

    void everyPictureIsDrawn()
    {
        QFETCH(int, index);
        const QIcon icon = ImageList::icon(index);
        QVERIFY(!icon.isNull());
        for (int size : {16, 32, 64}) {
            const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(image.size(), QSize(size, size));
            // Neither blank nor a filled square: a real drawing covers part of its box.
            const int painted = paintedPixels(image);
            QVERIFY2(painted > size * size / 10, qPrintable(QString::number(painted)));
            QVERIFY2(painted < size * size, qPrintable(QString::number(painted)));
        }
    }

    void picturesDiffer()
    {
        QList<QImage> seen;
        for (int i = 0; i < ImageList::Count; ++i) {
            const QImage image = ImageList::icon(i).pixmap(32, 32).toImage();
            QVERIFY2(!seen.contains(image), qPrintable(QString::number(i)));
            seen.append(image);
        }
    }

    void indexOutsideTheListGivesNoPicture()
    {
        QVERIFY(ImageList::icon(-1).isNull());
        QVERIFY(ImageList::icon(ImageList::Count).isNull());
    }

    void styleSheetParses()
    {
        QFile file(QStringLiteral(KESTRIN_RESOURCES_DIR "/Vazeved_Win.style"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString sheet = QString::fromUtf8(file.readAll());
        g_warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(recordWarnings);
        qApp->setStyleSheet(sheet);
        QPushButton button(QStringLiteral("OK"));
        button.setObjectName(QStringLiteral("okButton"));
        button.show();
        button.ensurePolished();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        qInstallMessageHandler(previous);
        qApp->setStyleSheet(QString());
        QVERIFY2(g_warnings.filter(QStringLiteral("style")).isEmpty(), qPrintable(g_warnings.join(u'\n')));

        // Pictures the sheet names are compiled in; a missing one would leave a button blank.
        const QRegularExpression url(QStringLiteral("url\\((:/[^)]+)\\)"));
        for (auto it = url.globalMatch(sheet); it.hasNext();) {
            const QString resource = it.next().captured(1);
            QVERIFY2(!QIcon(resource).pixmap(24, 24).isNull(), qPrintable(resource));
        }
    }
};

QTEST_MAIN(TestGuiImages)
#include "test_gui_images.moc"
