/*
 * Builds the batch command, which checks the session owner once and then runs one command per line
 * of standard input through runCliCommand until reading fails. splitCommandLine turns each line
 * into words with shell-like quoting. Lines that are blank or begin with # are skipped; lines that
 * cannot be split, or that name a command runsInBatch excludes, are reported on standard error.
 * The batch returns the first nonzero code any line produced, or 0.
 */
#include "cli/BatchCommand.h"

#include "cli/CliSession.h"
#include "cli/Console.h"
#include "env/KError.h"
#include "env/Translation.h"

#include <cstdio>

namespace {

// Commands that read standard input to its end would eat the rest of the batch; a batch in a batch would ask for
// the password again.
bool runsInBatch(const QString &name)
{
    return name != u"batch" && name != u"import";
}

} // namespace

std::optional<QStringList> splitCommandLine(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Outside quotes, whitespace ends a word; a started word is kept even when empty, so a
        // pair of empty quotes gives one empty word.
        if (quote.isNull() && c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        // A backslash takes the next character literally except inside single quotes; a backslash
        // at the very end of the line is kept as itself.
        if (c == u'\\' && quote != u'\'' && i + 1 < line.size()) {
            word += line.at(++i);
        } else if (quote.isNull() && (c == u'"' || c == u'\'')) {
            quote = c;
        } else if (!quote.isNull() && c == quote) {
            quote = QChar();
        } else {
            word += c;
        }
    }
    // An unclosed quote makes the whole line invalid.
    if (!quote.isNull())
        return std::nullopt;
    if (inWord)
        words << word;
    return words;
}

CliCommand batchCommand(const QList<CliCommand> &commands)
{
    return CliCommand(
        QStringLiteral("batch"),
        QStringLiteral("batch                        the password, then one command a line, from standard input"), 0, 0,
        [commands](const QStringList &) {
            {
                // The braces end the session right after the owner check, before any line is read.
                CliSession session;
                session.checkOwner();
            }
            int result = 0;
            for (;;) {
                QString line;
                try {
                    line = Console::readLine(QStringLiteral(">"), false);
                } catch (const KError &) {
                    break; // the end of the batch
                }
                const QString trimmed = line.trimmed();
                if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
                    continue;
                int code = 0;
                const std::optional<QStringList> words = splitCommandLine(trimmed);
                if (!words) {
                    std::fprintf(stderr, "kestrin-cli: %s\n",
                                 qPrintable(translated(QStringLiteral("EBatchQuote")).arg(trimmed)));
                    code = 2;
                } else if (!runsInBatch(words->first())) {
                    std::fprintf(stderr, "kestrin-cli: %s\n",
                                 qPrintable(translated(QStringLiteral("ENotInBatch")).arg(words->first())));
                    code = 2;
                } else {
                    code = runCliCommand(commands, *words);
                }
                std::fflush(stdout);
                // Only the first failure's code is kept; later failures do not replace it.
                if (code != 0 && result == 0)
                    result = code;
            }
            return result;
        });
}
