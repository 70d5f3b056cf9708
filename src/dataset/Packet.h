#pragma once

#include "dataset/FieldTypes.h"

#include <QByteArray>
#include <QList>
#include <QVariant>

class RowStore;

// The binary packet of a record set: definitions and rows, closed by a CRC-32 (docs/packet-format.md).
namespace Packet {

constexpr int Version = 1;
constexpr int MaxFields = 1024;
constexpr int MaxIndexes = 64;
constexpr int MaxIndexFields = 16;
constexpr int MaxNameLength = 255;
constexpr int MaxSetNameLength = 1024;
constexpr int MaxFieldSize = 1 << 20;

struct Contents {
    QString name;
    QList<FieldDef> fields;
    QList<IndexDef> indexes;
    QList<QList<QVariant>> rows;  // stored values, one per field
};

QByteArray write(const RowStore &store);

// Reads a packet, treating every byte as hostile: any fault throws KError and nothing is kept.
Contents read(const QByteArray &bytes);

}  // namespace Packet
