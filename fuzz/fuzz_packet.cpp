// Feeds bytes to the record-set packet loader, into a set with declared fields and into one without. Each input
// is tried as it is and with its checksum made right, so that the parser behind the checksum is reached too.
// Whatever loads must walk, reorder and save, and its saved packet must load back to the same bytes; the check
// without loading must accept exactly what loads.

#include "dataset/RecordSet.h"
#include "env/KError.h"
#include "store/StoreSchema.h"

#include <QtEndian>

#include <cstdlib>

#include <zlib.h>

namespace {

using namespace Qt::StringLiterals;

QByteArray withChecksum(QByteArray bytes)
{
    if (bytes.size() < 12)
        return bytes;
    bytes.chop(4);
    const quint32 crc = qToLittleEndian(quint32(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.constData()), size_t(bytes.size()))));
    bytes.append(reinterpret_cast<const char *>(&crc), 4);
    return bytes;
}

void exercise(RecordSet &s)
{
    for (const IndexDef &index : s.indexDefs()) {
        s.setIndexName(index.name);
        for (s.first(); !s.eof(); s.next()) {
            for (int f = 0; f < s.fieldCount(); ++f)
                s.field(f)->asString();
        }
    }
    const QByteArray saved = s.saveToBytes();
    RecordSet again;
    again.loadFromBytes(saved);
    if (again.saveToBytes() != saved)
        std::abort();
}

bool accepts(const RecordSet &s, const QByteArray &bytes)
{
    try {
        s.checkPacket(bytes);
        return true;
    } catch (const KError &) {
        return false;
    }
}

// The check without loading must agree with the load on every input.
void load(RecordSet &s, const QByteArray &bytes)
{
    const bool checked = accepts(s, bytes);
    try {
        s.loadFromBytes(bytes);
    } catch (const KError &) {
        if (s.isActive() || checked)
            std::abort();
        return;
    }
    if (!checked)
        std::abort();
    exercise(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &input : {bytes, withChecksum(bytes)}) {
        RecordSet declared;
        declareFolders(declared, UidIndex::Without);
        load(declared, input);
        RecordSet generic;
        load(generic, input);
    }
    return 0;
}
