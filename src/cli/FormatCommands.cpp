#include "cli/FormatCommands.h"

#include "cipher/TableFileCipher.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"

namespace {

// The stored format ends below 2^31 bytes.
constexpr qint64 kMaxFormatFile = (qint64(1) << 31) - 1;

void encipherFile(const QStringList &args)
{
    writeFileAtomic(args.at(1), encipherStored(readFileBounded(args.at(0), kMaxFormatFile - 8), appConfig.tableKey));
}

void decipherFile(const QStringList &args)
{
    writeFileAtomic(args.at(1), decipherStored(readFileBounded(args.at(0), kMaxFormatFile), appConfig.tableKey));
}

} // namespace

QList<CliCommand> formatCommands()
{
    return {
        {QStringLiteral("encipher"), QStringLiteral("encipher IN OUT   write IN in the stored format to OUT"), 2, 2,
         encipherFile},
        {QStringLiteral("decipher"), QStringLiteral("decipher IN OUT   write the plain form of stored IN to OUT"), 2, 2,
         decipherFile},
    };
}
