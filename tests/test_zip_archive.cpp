// The ZIP primitives of the backups: round trips, other tools' view of our archives, and hostile archives.
#include "env/KError.h"
#include "store/ZipArchive.h"
#include "zip_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

using Tree = QMap<QString, QByteArray>;

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// Every entry under folder with what it holds: folders end with "/", links show their target and are not followed.
Tree snapshot(const QString &folder)
{
    Tree tree;
    // Names are made relative to this root, so a file at folder/sub/x is stored under "sub/x".
    const QDir root(folder);
    // Hidden brings in dot files, and System brings in dangling links, which Qt lists only with
    // that flag.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = root.relativeFilePath(info.filePath());
        // The link test comes before isDir because isDir follows a link, so a link to a folder
        // would otherwise show as a plain folder.
        if (info.isSymLink())
            tree.insert(name, "-> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            tree.insert(name + u'/', {});
        else
            tree.insert(name, readFile(info.filePath()));
    }
    // QMap keeps names sorted, so two snapshots compare equal whatever order the iterator walked
    // the folder in.
    return tree;
}

// writeFile creates parent folders, so nested names such as "sub/deeper/.hidden" need no mkpath
// here.
void writeTree(const QString &folder, const Tree &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        writeFile(folder + u'/' + it.key(), it.value());
}

// The folders a set of files needs, as snapshot() shows them.
Tree withFolders(Tree files)
{
    // The names are copied first, so the folder entries inserted below are not themselves scanned
    // for slashes.
    const QStringList names = files.keys();
    // Each slash gives the prefix up to and including it: "sub/deeper/.hidden" adds "sub/" and
    // "sub/deeper/", and a prefix shared by several files is inserted again with the same empty
    // value.
    for (const QString &name : names)
        for (qsizetype slash = name.indexOf(u'/'); slash >= 0; slash = name.indexOf(u'/', slash + 1))
            files.insert(name.left(slash + 1), {});
    return files;
}

// Sizes run from empty to 300,000 bytes, and each file has its own seed, so no two files hold the
// same bytes.
Tree tableFiles()
{
    return {{u"Folders.ccds"_s, randomBytes(1000, 1)},
            {u"Tables.ccds"_s, randomBytes(70'000, 2)},
            {u"Values.ccds"_s, randomBytes(300'000, 3)},
            {u"Deleted.ccds"_s, {}}};
}

// What a finished tool run gives back: its exit code, or -1 after a crash, and its standard output
// only.
struct Run
{
    int exitCode;
    QString out;
};

Run run(const QString &program, const QStringList &args, const QString &workingDirectory = {})
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(program, args);
    // A tool that hangs stops the whole test run with qFatal after 60 seconds, rather than letting
    // a half-read output be compared.
    if (!process.waitForFinished(60'000))
        qFatal("%s did not finish", qPrintable(program));
    // A crash is reported as -1, so it can never compare equal to the exit code 0 the tests
    // expect.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

} // namespace

class TestZipArchive : public QObject
{
    Q_OBJECT

private:
    // QtTest runs a _data function before the init() of its rows, so m_dir may be null or about to
    // be replaced there; this folder lives as long as the test object.
    QTemporaryDir m_scratch; // where the _data functions build their archives
    // Replaced by init() and removed by cleanup() for every test function and data row, so each
    // row starts in an empty folder.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Valid only between init() and cleanup(), while m_dir exists.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString scratch(const QString &name) const { return m_scratch.filePath(name); }

    // Both ways of reading: every file extracted, and the named top-level files read into memory (where a link in
    // the destination, which nothing is written to, cannot matter).
    void expectRefusal(const QString &archive, const QString &destination, const ExtractLimits &limits,
                       const QString &reason, bool alsoInMemory = true)
    {
        // A read that returns normally fails the test; a KError passes only if its message names
        // the archive and contains the reason, ignoring case.
        const auto check = [&](const std::function<void()> &read) {
            try {
                read();
                QFAIL("the archive was read");
            } catch (const KError &error) {
                QVERIFY2(error.message().contains(archive), qPrintable(error.message()));
                QVERIFY2(error.message().contains(reason, Qt::CaseInsensitive), qPrintable(error.message()));
            }
        };
        check([&] { extractArchive(archive, destination, limits); });
        if (alsoInMemory) {
            // Every top-level name the hostile archives use.
            const QStringList names{u"Folders.ccds"_s, u"Values.ccds"_s, u"bomb"_s, u"plain"_s, u"a"_s, u"b"_s};
            // The 1 GiB cap per file keeps the size limit out of the way, so only the archive's
            // own fault or the given limits can cause the refusal.
            check([&] { readArchiveFiles(archive, names, qint64(1) << 30, {}, limits); });
        }
    }

private Q_SLOTS:
    // A fresh temporary folder for each test function and each data row.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { m_dir.reset(); }

    // A store's folder comes back byte for byte, replacing files of the same names and keeping the others.
    void roundTrip()
    {
        Tree files = tableFiles();
        files.insert(u"sub/Notes.txt"_s, QByteArray(50'000, 'a'));
        files.insert(u"sub/deeper/.hidden"_s, "h");
        files.insert(u".dotfile"_s, "d");
        // A name with non-ASCII letters must keep its exact spelling on the way in and out.
        files.insert(u"sub/A\u00e7\u00e3o \u6587.txt"_s, "non-ASCII name");
        writeTree(path(u"db"_s), files);
        const QString archive = path(u"bk/2024-07-12 14.51.40 note.zip"_s);
        QDir().mkpath(path(u"bk"_s));

        zipDirectory(path(u"db"_s), archive);
        // files.keys() holds no folder names, so this also shows that the archive stores file
        // members only, with no separate folder entries.
        QCOMPARE(archiveMembers(archive), files.keys());
        // The backups folder must hold the finished archive and nothing else, such as a leftover
        // temporary file.
        QCOMPARE(QDir(path(u"bk"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"2024-07-12 14.51.40 note.zip"_s});

        const QString dest = path(u"restore"_s);
        // The stale Values.ccds must be overwritten, while unrelated.txt, which the archive lacks,
        // must survive.
        writeFile(dest + u"/Values.ccds"_s, "stale");
        writeFile(dest + u"/unrelated.txt"_s, "stays");
        extractArchive(archive, dest);
        Tree expected = withFolders(files);
        expected.insert(u"unrelated.txt"_s, "stays");
        // Names are compared before contents, so a failure shows a missing or extra entry before
        // any large byte dump.
        QCOMPARE(snapshot(dest).keys(), expected.keys());
        QCOMPARE(snapshot(dest), expected);

        // None of the three folders exists yet, so extraction has to create the whole path.
        const QString fresh = path(u"new/deep/dest"_s);
        extractArchive(archive, fresh);
        QCOMPARE(snapshot(fresh), withFolders(files));

        // Read into memory, the named top-level files come back by name, every other member is only listed, and
        // nothing is written.
        const ArchiveFiles read = readArchiveFiles(archive, {u"Values.ccds"_s, u".dotfile"_s, u"sub"_s}, 1 << 20);
        QStringList names = read.files.keys();
        names.sort();
        QCOMPARE(names, (QStringList{u".dotfile"_s, u"Values.ccds"_s}));
        QCOMPARE(read.files.value(u"Values.ccds"_s), files.value(u"Values.ccds"_s));
        QCOMPARE(read.files.value(u".dotfile"_s), files.value(u".dotfile"_s));
        QStringList others = files.keys();
        others.removeAll(u"Values.ccds"_s);
        others.removeAll(u".dotfile"_s);
        // Every member not returned is listed as skipped, including files under "sub/", in the
        // sorted order of the archive's names.
        QCOMPARE(read.skipped, others);
    }

    // A member declared larger than allowed is refused before it is read.
    void oversizedMemberRefused()
    {
        const QString archive = path(u"big.zip"_s);
        zipBytes(archive, {{"Values.ccds", QByteArray(5000, 'v')}});
        try {
            // A cap of 4999 against a 5000-byte member must fail; the same read with a cap of 5000
            // below succeeds, so the cap allows a member exactly its size.
            readArchiveFiles(archive, {u"Values.ccds"_s}, 4999);
            QFAIL("an oversized member was read");
        } catch (const KError &error) {
            QVERIFY2(error.message().contains(u"at most 4999"_s), qPrintable(error.message()));
        }
        QCOMPARE(readArchiveFiles(archive, {u"Values.ccds"_s}, 5000).files.value(u"Values.ccds"_s).size(), 5000);
    }

    // The head check sees the first bytes of every named file, all of a shorter one, before any file is read whole:
    // here both members' CRCs are wrong, which only a whole read finds.
    void headCheckComesFirst()
    {
        const QString archive = path(u"heads.zip"_s);
        // zipBytes writes a good archive and returns its bytes; writeFile then replaces it with a
        // copy whose CRC is wrong in every header.
        writeFile(archive, withCrc(zipBytes(archive, {{"a", "12345678 and more"}, {"b", "abc"}}), 0x12345678));
        QStringList heads;
        // Records each head it is shown and refuses only the head equal to "abc", the whole of
        // member b.
        const auto refuseB = [&](QByteArrayView head) {
            heads << QString::fromLatin1(head);
            return head != "abc";
        };
        try {
            readArchiveFiles(archive, {u"a"_s, u"b"_s}, 1 << 20, refuseB);
            QFAIL("the head check was passed over");
        } catch (const KError &error) {
            QVERIFY2(error.message().contains(u"\"b\" is not a file of the kind expected"_s),
                     qPrintable(error.message()));
        }
        // Member a shows only its first eight bytes and b all three of its own; both heads arrive
        // before the refusal, while a's wrong CRC has not yet been met.
        QCOMPARE(heads, (QStringList{u"12345678"_s, u"abc"_s}));
        try {
            // A check that accepts every head lets reading go on to the whole members, where the
            // wrong CRC is found.
            readArchiveFiles(archive, {u"a"_s, u"b"_s}, 1 << 20, [](QByteArrayView) { return true; });
            QFAIL("a wrong CRC was passed over");
        } catch (const KError &error) {
            QVERIFY2(error.message().contains(u"CRC"_s), qPrintable(error.message()));
        }
    }

    // An empty store gives an archive with no members, and extracting it adds no entry under the
    // destination.
    void emptyFolderGivesEmptyArchive()
    {
        QDir().mkpath(path(u"db"_s));
        const QString archive = path(u"empty.zip"_s);
        zipDirectory(path(u"db"_s), archive);
        QCOMPARE(archiveMembers(archive), QStringList());
        extractArchive(archive, path(u"dest"_s));
        QCOMPARE(snapshot(path(u"dest"_s)), Tree());
    }

    // A failed write leaves an existing archive as it was and no temporary file beside it.
    void archiveReplacedOnlyWhenComplete()
    {
        const QString archive = path(u"bk/x.zip"_s);
        writeFile(archive, "old archive");
        writeFile(path(u"db/good"_s), "good");
        // A backslash is legal in a Unix file name, but zipDirectory must refuse it and name the
        // reason.
        writeFile(path(u"db/bad\\name"_s), "a name no extraction accepts");
        const auto expectFailure = [&](const QString &folder, const QString &reason) {
            try {
                zipDirectory(folder, archive);
                QFAIL("the archive was written");
            } catch (const KError &error) {
                QVERIFY2(error.message().contains(archive), qPrintable(error.message()));
                QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
            }
            // After each failure the old archive's bytes are unchanged.
            QCOMPARE(readFile(archive), QByteArray("old archive"));
            // Hidden is included so that a dot-named temporary file left beside the archive would
            // also fail this comparison.
            QCOMPARE(QDir(path(u"bk"_s)).entryList(QDir::Files | QDir::Hidden), QStringList{u"x.zip"_s});
        };
        expectFailure(path(u"db"_s), u"backslash"_s);
        // A missing source folder must also fail, with the folder's path in the message.
        expectFailure(path(u"missing"_s), path(u"missing"_s));

        QFile::remove(path(u"db/bad\\name"_s));
        zipDirectory(path(u"db"_s), archive);
        // Once the bad name is gone, the write succeeds and replaces the old archive in place,
        // again with no file left beside it.
        QCOMPARE(archiveMembers(archive), QStringList{u"good"_s});
        QCOMPARE(QDir(path(u"bk"_s)).entryList(QDir::Files | QDir::Hidden), QStringList{u"x.zip"_s});
    }

    void unreadableArchiveNamesIt()
    {
        const QString missing = path(u"missing.zip"_s);
        QVERIFY_THROWS_EXCEPTION(KError, archiveMembers(missing));
        // The missing path is also given as the reason, so each message must name that path.
        expectRefusal(missing, path(u"dest"_s), {}, missing);
        // Failing to open the archive must not create the destination folder.
        QVERIFY(!QFileInfo::exists(path(u"dest"_s)));
        const QString text = path(u"text.zip"_s);
        // The text is long enough to hold an end record, so it must still be recognised as not an
        // archive.
        writeFile(text, "not an archive at all, only some text that is long enough to hold an end record\n");
        try {
            archiveMembers(text);
            QFAIL("a text file was listed");
        } catch (const KError &error) {
            QVERIFY2(error.message().contains(text), qPrintable(error.message()));
        }
    }

    // A refused archive takes away the destination folder it had to create, and only that.
    void refusalRemovesTheFolderItMade()
    {
        const QString archive = path(u"damaged.zip"_s);
        writeFile(archive, withCrc(zipBytes(archive, {{"Values.ccds", QByteArray(5000, 'v')}}), 0x12345678));
        QDir().mkpath(path(u"work"_s));
        // work/dest did not exist before, so after the refusal work must be empty again, with work
        // itself kept.
        expectRefusal(archive, path(u"work/dest"_s), {}, u"CRC"_s);
        QCOMPARE(snapshot(path(u"work"_s)), Tree());
    }

    // Info-ZIP tests and lists our archive exactly, every member compressed with Deflate.
    void infoZipReadsOurArchive()
    {
        // The test is skipped on systems without unzip on the PATH.
        const QString unzip = QStandardPaths::findExecutable(u"unzip"_s);
        if (unzip.isEmpty())
            QSKIP("unzip is not installed");
        Tree files = tableFiles();
        files.insert(u"sub/inner.bin"_s, randomBytes(5000, 4));
        writeTree(path(u"db"_s), files);
        const QString archive = path(u"store.zip"_s);
        zipDirectory(path(u"db"_s), archive);

        // unzip -t decompresses every member and checks its CRC; exit code 0 means every member
        // passed.
        QCOMPARE(run(unzip, {u"-t"_s, archive}).exitCode, 0);

        const Run list = run(unzip, {u"-l"_s, archive});
        QCOMPARE(list.exitCode, 0);
        // Matches the member rows of unzip -l: length, date, time and name. The header and totals
        // lines have no date, so they do not match.
        static const QRegularExpression listLine(uR"(^\s*(\d+)\s+\d+-\d+-\d+\s+\d\d:\d\d\s+(.+)$)"_s);
        Tree listed;
        for (const QString &line : list.out.split(u'\n'))
            if (const auto match = listLine.match(line); match.hasMatch())
                listed.insert(match.captured(2), match.captured(1).toLatin1());
        // Sizes are stored as decimal text, so the expected and listed maps have the same type.
        Tree sizes;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            sizes.insert(it.key(), QByteArray::number(it.value().size()));
        QCOMPARE(listed, sizes);

        const Run verbose = run(unzip, {u"-v"_s, archive});
        // Matches the rows of unzip -v: length, method, compressed size, ratio, date, time, an
        // eight-digit hex CRC and name.
        static const QRegularExpression methodLine(
            uR"(^\s*\d+\s+(\S+)\s+\d+\s+-?\d+%\s+\S+\s+\S+\s+[0-9a-f]{8}\s+(.+)$)"_s);
        QStringList deflated;
        for (const QString &line : verbose.out.split(u'\n'))
            if (const auto match = methodLine.match(line); match.hasMatch() && match.captured(1).startsWith(u"Defl"))
                deflated << match.captured(2);
        // Only rows whose method starts with "Defl" count, so every file, the empty Deleted.ccds
        // included, must use Deflate.
        QCOMPARE(deflated, files.keys());
    }

    // An archive of Info-ZIP's, with its folder members, extracts as the folder it was made from.
    void infoZipArchiveExtracts()
    {
        const QString zip = QStandardPaths::findExecutable(u"zip"_s);
        if (zip.isEmpty())
            QSKIP("zip is not installed");
        Tree files = tableFiles();
        files.insert(u"sub/inner.bin"_s, randomBytes(5000, 5));
        writeTree(path(u"db"_s), files);
        const QString archive = path(u"infozip.zip"_s);
        // zip runs inside db with "." so the stored names are relative; -r recurses and also
        // stores folder members such as "sub/".
        QCOMPARE(run(zip, {u"-r"_s, u"-q"_s, archive, u"."_s}, path(u"db"_s)).exitCode, 0);
        QVERIFY(archiveMembers(archive).contains(u"sub/"_s));

        extractArchive(archive, path(u"dest"_s));
        // The folder members become plain folders, and nothing else appears beside the files.
        QCOMPARE(snapshot(path(u"dest"_s)), withFolders(files));
    }

    // Other shapes of archive that Info-ZIP writes: ZIP64 end records, and a member streamed with a data descriptor.
    void infoZipFixtureExtracts_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("members");
        QTest::newRow("zip64") << u"infozip-zip64.zip"_s << QStringList{u"Values.ccds"_s, u"sub/notes.txt"_s};
        QTest::newRow("streamed") << u"infozip-stream.zip"_s << QStringList{u"sub/notes.txt"_s, u"Folders.ccds"_s};
    }

    void infoZipFixtureExtracts()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, members);
        // The fixture folder is joined to the file name at compile time, from a macro holding its
        // path.
        const QString archive = QStringLiteral(KESTRIN_FIXTURES_DIR "/zip/") + fixture;
        // The members come back in stored order, which differs between the two fixtures.
        QCOMPARE(archiveMembers(archive), members);
        extractArchive(archive, path(u"dest"_s));
        const Tree extracted = snapshot(path(u"dest"_s));
        Tree expected;
        // The expected contents are taken from the extraction itself, so only the names are
        // checked here; the one known content is checked next.
        for (const QString &member : members)
            expected.insert(member, extracted.value(member));
        QCOMPARE(extracted.keys(), withFolders(expected).keys());
        QCOMPARE(extracted.value(u"sub/notes.txt"_s), QByteArray("note note note note\n"));
    }

    // Each archive is refused with a KError naming it and the reason; nothing appears or changes beside or inside
    // the destination.
    void hostileArchive_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<qint64>("maxMembers");
        QTest::addColumn<qint64>("maxTotalBytes");
        QTest::addColumn<QString>("reason");
        const ExtractLimits defaults;
        // Every row builds into this one scratch file, which zipBytes removes and rewrites; each
        // row keeps only the returned bytes.
        const QString file = scratch(u"build.zip"_s);
        const QByteArray good = "good member";
        // The default limits are 10,000 members and 2 GiB (2 << 30 = 2,147,483,648 bytes), far
        // above these archives, so only the named fault can cause the refusal.
        const auto row = [&](const char *name, const QByteArray &archive, const QString &reason,
                             qint64 maxMembers = 10'000, qint64 maxTotalBytes = 2LL << 30) {
            QTest::newRow(name) << archive << maxMembers << maxTotalBytes << reason;
        };
        // One good member first, so the refusal has to come from the second, hostile name and not
        // from the first member.
        const auto named = [&](const QByteArray &name) {
            return zipBytes(file, {{"Folders.ccds", good}, {name, "evil"}});
        };

        row("parent", named("../evil"), u"\"..\""_s);
        row("nested parent", named("sub/../../evil"), u"\"..\""_s);
        row("absolute", named("/abs"), u"absolute"_s);
        row("drive and backslash", named("C:\\x"), u"backslash"_s);
        row("drive letter", named("C:x"), u"drive letter"_s);
        row("drive letter and slash", named("c:/x"), u"drive letter"_s);
        row("backslash parent", named("a\\..\\b"), u"backslash"_s);
        // clang-format off
        row("control character", named("a\x01" "b"), u"control character"_s);
        // clang-format on
        row("delete character", named("a\x7f"), u"control character"_s);
        row("empty name", named(""), u"empty name"_s);
        row("dot", named("./a"), u"\".\""_s);
        row("empty component", named("a//b"), u"empty path component"_s);
        row("folder then parent", named("../"), u"\"..\""_s);
        // Rows with a Unix mode set the member's file type through its external attributes, so the
        // refusal comes from that type and not from the name.
        row("symlink", zipBytes(file, {{"Folders.ccds", good}, {"link", "/etc/passwd", 0120777}}), u"link"_s);
        row("fifo", zipBytes(file, {{"Folders.ccds", good}, {"fifo", {}, 0010644}}), u"not a regular file"_s);
        row("folder as file", zipBytes(file, {{"dir", {}, 0040755}}), u"not a regular file"_s);
        // A name ending in "/" marks a folder, so holding data makes it something other than a
        // regular file.
        row("folder with data", zipBytes(file, {{"dir/", "data"}}), u"not a regular file"_s);
        // libzip will not add a second member with an existing name, so the member is added under
        // another name of the same length and then renamed in both headers, which keeps every
        // offset valid.
        row("same name twice", named("Folders.cc_s").replace("Folders.cc_s", "Folders.ccds"), u"twice"_s);
        row("file and folder of one name", zipBytes(file, {{"x", good}, {"x/", {}, 0040755}}), u"twice"_s);
        // Five members against a limit of 4.
        row("more members than allowed",
            zipBytes(file, {{"a", good}, {"b", good}, {"c", good}, {"d", good}, {"e", good}}), u"members"_s, 4);
        // 3000 + 3000 = 6000 bytes against a total limit of 4096.
        row("more bytes than allowed", zipBytes(file, {{"a", QByteArray(3000, 'a')}, {"b", QByteArray(3000, 'b')}}),
            u"bytes"_s, 10, 4096);
        // 1 MiB of zeros deflates to a few kilobytes; its header then claims 100 bytes, and the
        // refusal must come while reading, under the 4096-byte total.
        const QByteArray bomb = zipBytes(file, {{"bomb", QByteArray(1 << 20, '\0')}});
        row("header declares less than it holds", withDeclaredSize(bomb, 100), u"more bytes than its header"_s, 10,
            4096);
        const QByteArray plain = zipBytes(file, {{"plain", QByteArray(5000, 'p')}});
        // Declaring 6000 bytes for 5000 must be refused with a message that names the member.
        row("header declares more than it holds", withDeclaredSize(plain, 6000), u"plain"_s);
        // Stored members keep their bytes as they are, so one letter can be changed in place with
        // the length intact, and only the CRC can catch it.
        const QByteArray stored = zipBytes(file, {{"Folders.ccds", good, {}, ZIP_CM_STORE},
                                                  {"Values.ccds", "value bytes", {}, ZIP_CM_STORE}});
        row("damaged stored member", QByteArray(stored).replace("value bytes", "value bytez"), u"CRC"_s);
        row("damaged CRC", withCrc(plain, 0x12345678), u"CRC"_s);
        // 20 copies of an 18-byte phrase give 360 bytes that start with "PK" but hold no ZIP
        // records.
        row("not a ZIP", QByteArray("PK but only text, ").repeated(20), u"Not a zip archive"_s);
        row("empty file", {}, u"Not a zip archive"_s);
        // The random 3000 bytes hardly shrink, so every cut point lands inside real member data.
        const QByteArray whole = zipBytes(file, {{"Folders.ccds", randomBytes(3000, 6)}, {"Values.ccds", good}});
        // Cuts at 21 bytes, at 100, at half the archive, with the last 22 bytes dropped (the size
        // of an end record without a comment), and with only the final byte dropped.
        for (const qsizetype length :
             {qsizetype(21), qsizetype(100), whole.size() / 2, whole.size() - 22, whole.size() - 1})
            QTest::addRow("cut at %lld of %lld", qlonglong(length), qlonglong(whole.size()))
                << whole.left(length) << defaults.maxMembers << defaults.maxTotalBytes << QString();
    }

    void hostileArchive()
    {
        QFETCH(QByteArray, archive);
        QFETCH(qint64, maxMembers);
        QFETCH(qint64, maxTotalBytes);
        QFETCH(QString, reason);
        // The archive lies outside work, so work's snapshot covers only the destination and
        // whatever might appear beside it.
        const QString archivePath = path(u"archives/hostile.zip"_s);
        writeFile(archivePath, archive);
        const QString work = path(u"work"_s);
        // The destination already holds an old Folders.ccds, which the refusal must leave
        // untouched.
        writeFile(work + u"/dest/Folders.ccds"_s, "old");
        const Tree before = snapshot(work);

        expectRefusal(archivePath, work + u"/dest"_s, {maxMembers, maxTotalBytes}, reason);
        QCOMPARE(snapshot(work).keys(), before.keys());
        QCOMPARE(snapshot(work), before);
    }

    // Two archives that libzip reads in its own way: a NUL in a member name comes out as a space, and bytes after the
    // end record are passed over. The names are checked as libzip hands them out, which is how they are written.
    void libzipReadsWhatItShows_data()
    {
        QTest::addColumn<QByteArray>("archive");
        const QString file = scratch(u"build.zip"_s);
        QTest::newRow("NUL in a name")
            << zipBytes(file, {{"Folders.ccds", "good"}, {"a_b", "odd"}}).replace("a_b", QByteArray("a\0b", 3));
        QTest::newRow("bytes after the end record")
            << zipBytes(file, {{"Folders.ccds", "good"}, {"a b", "odd"}}) + "trailing";
    }

    void libzipReadsWhatItShows()
    {
        QFETCH(QByteArray, archive);
        const QString archivePath = path(u"odd.zip"_s);
        writeFile(archivePath, archive);
        extractArchive(archivePath, path(u"dest"_s));
        // Both rows must extract to the same tree, with the odd member named "a b".
        QCOMPARE(snapshot(path(u"dest"_s)), (Tree{{u"Folders.ccds"_s, "good"}, {u"a b"_s, "odd"}}));
        // Read into memory, the member is found under the same name that extraction used.
        QCOMPARE(readArchiveFiles(archivePath, {u"a b"_s}, 1 << 20).files,
                 (QHash<QString, QByteArray>{{u"a b"_s, "odd"}}));
    }

    // A link already inside the destination never carries a member outside it.
    void linkInDestination_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("member");
        // A folder link that the member "sub/x" would be written through.
        QTest::newRow("folder link") << u"sub"_s << u"../outside"_s << QByteArray("sub/x");
        // A file link whose target the member Values.ccds would overwrite.
        QTest::newRow("file link") << u"Values.ccds"_s << u"../outside/target.txt"_s << QByteArray("Values.ccds");
        QTest::newRow("dangling file link") << u"Values.ccds"_s << u"../outside/none"_s << QByteArray("Values.ccds");
        QTest::newRow("dangling folder link") << u"sub"_s << u"../nowhere"_s << QByteArray("sub/x");
    }

    void linkInDestination()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QByteArray, member);
        const QString work = path(u"work"_s);
        writeFile(work + u"/outside/target.txt"_s, "outside");
        QDir().mkpath(work + u"/dest"_s);
        // The link target is relative to the link's folder, so "../outside" points at
        // work/outside, beside the destination.
        QVERIFY(QFile::link(target, work + u"/dest/"_s + link));
        const QString archive = path(u"link.zip"_s);
        zipBytes(archive, {{"Folders.ccds", "good"}, {member, "evil"}});
        const Tree before = snapshot(work);

        // Reading into memory writes nothing, so a link in the destination cannot matter there,
        // and only extraction is checked.
        expectRefusal(archive, work + u"/dest"_s, {}, u"outside the destination"_s, false);
        // The snapshot includes outside/target.txt and the links themselves, so a write through
        // any link, or a replaced link, would show here.
        QCOMPARE(snapshot(work), before);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestZipArchive)
#include "test_zip_archive.moc"
