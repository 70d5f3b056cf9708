#pragma once

// A record store on a temporary data folder, with the English texts loaded, for the store's tests.

#include "env/AppConfig.h"
#include "env/Translation.h"
#include "store/RecordStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class StoreFixture
{
public:
    // A protected store, as every store is once its owner has logged on; or a store of the old format, as older
    // versions wrote it.
    enum class Format { Protected, Old };
    explicit StoreFixture(Format format = Format::Protected);
    ~StoreFixture();

    // A fresh store object over the same files, as after a restart.
    void reopen();

    QString dbFile(const QString &name) const { return QDir(appConfig.dbDir).filePath(name); }

    void addFolder(const QString &name);
    void addTable(const QString &folder, const QString &table);
    void addLine(const QString &folder, const QString &table, const QString &v1, const QString &v2 = {},
                 const QString &v3 = {});

    // The values of one field over every row of a set, in the order of the given index.
    static QStringList column(RecordSet &set, const QString &field, const QString &index = {});

    // The values of one field over the rows the set itself shows, walking its cursor.
    static QStringList shown(RecordSet &set, const QString &field);

    QTemporaryDir m_dir;
    std::unique_ptr<RecordStore> store;
};
