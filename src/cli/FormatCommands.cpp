#include "cli/FormatCommands.h"

#include "cipher/KvCipher.h"
#include "env/FileAccess.h"
#include "env/UConfig.h"

namespace {

// The stored format ends below 2^31 bytes.
constexpr qint64 kMaxFormatFile = (qint64(1) << 31) - 1;

void encipherFile(const QStringList &args)
{
    writeFileAtomic(args.at(1), encipherStored(readFileBounded(args.at(0), kMaxFormatFile - 8), Cfg.NK1));
}

void decipherFile(const QStringList &args)
{
    writeFileAtomic(args.at(1), decipherStored(readFileBounded(args.at(0), kMaxFormatFile), Cfg.NK1));
}

} // namespace

QList<CliCommand> FormatCommands()
{
    return {
        {QStringLiteral("encipher"), QStringLiteral("encipher IN OUT   write IN in the stored format to OUT"), 2, 2,
         encipherFile},
        {QStringLiteral("decipher"), QStringLiteral("decipher IN OUT   write the plain form of stored IN to OUT"), 2, 2,
         decipherFile},
    };
}
