// Hostile bytes as the settings INI file. Parsing never fails; writing the document back and parsing that again must
// give the same text, and a value that setValue accepts must read back unchanged, also after a write and a re-read.
#include "env/IniDocument.h"
#include "env/KError.h"

#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    IniDocument document = IniDocument::parse(bytes);
    const QByteArray written = document.serialize();
    if (IniDocument::parse(written).serialize() != written)
        std::abort();

    // The input's first line doubles as a key and a value to store, so odd names and values are tried too.
    const QString probe = QString::fromUtf8(bytes.left(bytes.indexOf('\n') < 0 ? 64 : bytes.indexOf('\n')));
    for (const auto &[key, value] : {std::pair{u"LanguageID"_s, probe}, std::pair{probe, u"x"_s}}) {
        try {
            document.setValue(u"App"_s, key, value);
        } catch (const KError &) {
            continue;
        }
        if (document.value(u"App"_s, key) != value
            || IniDocument::parse(document.serialize()).value(u"App"_s, key) != value)
            std::abort();
    }
    return 0;
}
