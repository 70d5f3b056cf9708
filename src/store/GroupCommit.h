#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;

// Writes several files of one folder as one commit: after a crash, a full disk or a failed write the folder holds
// either all the old files or all the new ones, never a mix.
//
// Each file is first written whole beside its old version as "<name>.new" and flushed to disk; then a small marker
// file listing the names is written (and renamed into place, so it is never seen half-written); then each new file is renamed over the old one and the marker removed.
// Recover() runs before the files are read: with a marker it completes the renames, without one it discards
// leftover new files.
class GroupCommit
{
public:
    // Receives a file's bytes in parts, in order.
    using Put = std::function<void(QByteArrayView part)>;
    struct File
    {
        QString name; // file name inside the folder
        QByteArray bytes;
        // When set, writes the file's bytes in parts in place of `bytes`: a large file is written while it is made.
        std::function<void(const Put &put)> make = {};
    };

    // Opens a file for writing; tests replace it with a device that fails part-way.
    using DeviceOpener = std::function<std::unique_ptr<QIODevice>(const QString &path)>;

    explicit GroupCommit(QString folder);

    void setDeviceOpener(DeviceOpener opener);

    // Throws KError naming the file when anything fails; the old files are then untouched.
    void commit(const QList<File> &files) const;

    // Completes or discards an interrupted commit. Throws KError when a pending rename cannot be made.
    void recover() const;

    static QString markerName();
    static QString pendingSuffix();

private:
    void writeDurably(const QString &path, const File &file) const;
    void syncFolder() const;
    void finish(const QStringList &names) const;
    void discardPending() const;

    QString m_folder;
    DeviceOpener m_opener;
};
