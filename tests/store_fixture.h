#pragma once

// A record store on a temporary data folder, with the English texts loaded, for the store's tests.

#include "env/Translation.h"
#include "env/UConfig.h"
#include "store/UDM.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class StoreFixture
{
public:
    StoreFixture()
    {
        Cfg = TCfg();
        Cfg.start({u"-datadir"_s, m_dir.filePath(u"data"_s), u"-docsdir"_s, m_dir.filePath(u"docs"_s)},
                  QString());
        if (!LoadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini")))
            qFatal("cannot load the English texts");
        dm = std::make_unique<TDM>();
    }

    ~StoreFixture()
    {
        dm.reset();
        Cfg = TCfg();
    }

    // A fresh store object over the same files, as after a restart.
    void reopen()
    {
        if (dm->isOpen())
            dm->CloseDB();
        dm = std::make_unique<TDM>();
        dm->OpenDB();
    }

    QString dbFile(const QString &name) const { return QDir(Cfg.DBDir).filePath(name); }

    void addFolder(const QString &name)
    {
        dm->TFol.append();
        dm->TFolFolderID->setAsString(name);
        dm->TFol.post();
    }

    void addTable(const QString &folder, const QString &table)
    {
        if (!dm->TFol.findKey({folder}))
            qFatal("no such folder");
        dm->TTbl.append();
        dm->TTblTableID->setAsString(table);
        dm->TTbl.post();
    }

    void addLine(const QString &folder, const QString &table, const QString &v1, const QString &v2 = {},
                 const QString &v3 = {})
    {
        if (!dm->TFol.findKey({folder}) || !dm->TTbl.findKey({folder, table}))
            qFatal("no such table");
        dm->TVal.append();
        dm->TValValue1->setAsString(v1);
        dm->TValValue2->setAsString(v2);
        dm->TValValue3->setAsString(v3);
        dm->TVal.post();
    }

    // The values of one field over every row of a set, in the order of the given index.
    static QStringList column(RecordSet &set, const QString &field, const QString &index = {})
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

    // The values of one field over the rows the set itself shows, walking its cursor.
    static QStringList shown(RecordSet &set, const QString &field)
    {
        QStringList values;
        for (set.first(); !set.eof(); set.next())
            values << set.fieldByName(field)->asString();
        return values;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TDM> dm;
};
