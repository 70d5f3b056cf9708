#include "store_fixture.h"

StoreFixture::StoreFixture()
{
    Cfg = TCfg();
    Cfg.start({u"-datadir"_s, m_dir.filePath(u"data"_s), u"-docsdir"_s, m_dir.filePath(u"docs"_s)}, QString());
    if (!LoadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini")))
        qFatal("cannot load the English texts");
    dm = std::make_unique<TDM>();
}

StoreFixture::~StoreFixture()
{
    dm.reset();
    Cfg = TCfg();
}

void StoreFixture::reopen()
{
    if (dm->isOpen())
        dm->CloseDB();
    dm = std::make_unique<TDM>();
    dm->OpenDB();
}

void StoreFixture::addFolder(const QString &name)
{
    dm->TFol.append();
    dm->TFolFolderID->setAsString(name);
    dm->TFol.post();
}

void StoreFixture::addTable(const QString &folder, const QString &table)
{
    if (!dm->TFol.findKey({folder}))
        qFatal("no such folder");
    dm->TTbl.append();
    dm->TTblTableID->setAsString(table);
    dm->TTbl.post();
}

void StoreFixture::addLine(const QString &folder, const QString &table, const QString &v1, const QString &v2,
                           const QString &v3)
{
    if (!dm->TFol.findKey({folder}) || !dm->TTbl.findKey({folder, table}))
        qFatal("no such table");
    dm->TVal.append();
    dm->TValValue1->setAsString(v1);
    dm->TValValue2->setAsString(v2);
    dm->TValValue3->setAsString(v3);
    dm->TVal.post();
}

QStringList StoreFixture::column(RecordSet &set, const QString &field, const QString &index)
{
    RecordSet c;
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
