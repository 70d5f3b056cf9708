// Hostile bytes as a table file, through the same decipher step and packet loader the store uses: each input is tried
// as the enciphered file itself and as the plain packet inside one, into the four declared sets. A file either loads
// or is refused with a KError that leaves the set closed; what loads can be walked field by field.
#include "cipher/TableFileCipher.h"
#include "dataset/RecordSet.h"
#include "env/AppConfig.h"
#include "env/KError.h"
#include "store/StoreSchema.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The key of every installation that keeps the default phrase, so that real table files seed the corpus.
const QByteArray &tableKey()
{
    static const QByteArray key = tableFileKey(QString::fromUtf16(DefaultTableKeyPhrase));
    return key;
}

void loadInto(void (*declare)(RecordSet &), const QByteArray &file)
{
    RecordSet set;
    declare(set);
    try {
        set.loadFromBytes(decipherStored(file, tableKey()));
    } catch (const KError &) {
        if (set.isActive())
            std::abort();
        return;
    }
    for (set.first(); !set.eof(); set.next()) {
        for (int f = 0; f < set.fieldCount(); ++f)
            set.field(f)->asString();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &file : {bytes, encipherStored(bytes, tableKey())}) {
        for (auto declare : {+[](RecordSet &s) { declareFolders(s, UidIndex::With); },
                             +[](RecordSet &s) { declareTables(s, UidIndex::With); },
                             +[](RecordSet &s) { declareLines(s); }, +[](RecordSet &s) { declareDeletions(s); }})
            loadInto(declare, file);
    }
    return 0;
}
