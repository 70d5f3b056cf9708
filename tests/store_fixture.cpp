/*
 * Gives the store's tests a RecordStore on a temporary folder. The constructor points the global
 * appConfig there, loads the English texts and, for the protected format, installs the test store
 * key. The destructor undoes these steps. The add helpers position the parent sets by key before
 * appending. column and shown read one field down a set, with or without moving its cursor.
 */
#include "store_fixture.h"

#include "test_store_key.h"

StoreFixture::StoreFixture(Format format)
{
    appConfig = AppConfig();
    appConfig.start({u"-datadir"_s, m_dir.filePath(u"data"_s), u"-docsdir"_s, m_dir.filePath(u"docs"_s)}, QString());
    if (!loadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini")))
        qFatal("cannot load the English texts");
    if (format == Format::Protected)
        useTestStoreKey();
    // The store is created here but not opened; reopen is what opens a store.
    store = std::make_unique<RecordStore>();
}

StoreFixture::~StoreFixture()
{
    // The store goes first, before the session key and configuration it was opened with are
    // cleared.
    store.reset();
    clearSessionKey();
    appConfig = AppConfig();
}

void StoreFixture::reopen()
{
    if (store->isOpen())
        store->close();
    store = std::make_unique<RecordStore>();
    store->open();
}

void StoreFixture::addFolder(const QString &name)
{
    store->folderSet.append();
    store->folderNameField->setAsString(name);
    store->folderSet.post();
}

void StoreFixture::addTable(const QString &folder, const QString &table)
{
    if (!store->folderSet.findKey({folder}))
        qFatal("no such folder");
    store->tableSet.append();
    store->tableNameField->setAsString(table);
    store->tableSet.post();
}

void StoreFixture::addLine(const QString &folder, const QString &table, const QString &v1, const QString &v2,
                           const QString &v3)
{
    // Both lookups must succeed, the folder by name and then the table by folder and name;
    // otherwise the test program stops.
    if (!store->folderSet.findKey({folder}) || !store->tableSet.findKey({folder, table}))
        qFatal("no such table");
    store->lineSet.append();
    store->lineValue1Field->setAsString(v1);
    store->lineValue2Field->setAsString(v2);
    store->lineValue3Field->setAsString(v3);
    store->lineSet.post();
}

QStringList StoreFixture::column(RecordSet &set, const QString &field, const QString &index)
{
    RecordSet c;
    // A cloned cursor walks the rows, so the caller's set keeps its own position and index. shown,
    // by contrast, moves the set's own cursor and leaves it at the end.
    c.cloneCursor(set);
    if (!index.isEmpty())
        c.setIndexName(index);
    QStringList values;
    for (c.first(); !c.eof(); c.next())
        values << c.fieldByName(field)->asString();
    return values;
}

QStringList StoreFixture::shown(RecordSet &set, const QString &field)
{
    QStringList values;
    for (set.first(); !set.eof(); set.next())
        values << set.fieldByName(field)->asString();
    return values;
}
