#include "dataset/KeyCodec.h"

#include "dataset/RowValues.h"

#include <QUuid>

namespace {

constexpr char NullTag = 0x00;
constexpr char ValueTag = 0x01;

// Yields the code points of a text, case-folded when asked, without building a folded copy. A lone surrogate
// comes as its own value, so that every text has a place in the order.
// Units are UTF-16 code units, or Latin-1 bytes (whose values are their code points).
template<typename Unit>
class CodePoints
{
public:
    CodePoints(const Unit *units, qsizetype size, bool fold)
        : m_p(units)
        , m_end(units + size)
        , m_fold(fold)
    {
    }

    bool next(char32_t *codePoint)
    {
        if (m_p == m_end)
            return false;
        char32_t cp = *m_p++;
        if (cp < 0x80) {
            *codePoint = m_fold && cp >= u'A' && cp <= u'Z' ? cp + 32 : cp;
            return true;
        }
        if (QChar::isHighSurrogate(cp) && m_p < m_end && QChar::isLowSurrogate(*m_p))
            cp = QChar::surrogateToUcs4(char16_t(cp), char16_t(*m_p++));
        *codePoint = m_fold ? QChar::toCaseFolded(cp) : cp;
        return true;
    }

private:
    const Unit *m_p;
    const Unit *m_end;
    bool m_fold;
};

CodePoints<char16_t> codePoints(const QString &text, bool fold)
{
    return {reinterpret_cast<const char16_t *>(text.constData()), text.size(), fold};
}

// Code points in UTF-8, whose byte order is the code point order; U+0000 becomes 00 FF so that it sorts above
// the terminator 00 00 and no text's key prefixes another's. Bytes gather in a local buffer: keys are built for
// every row.
template<typename Unit>
void appendText(QByteArray &out, const Unit *units, qsizetype size, bool fold)
{
    char buffer[256];
    int used = 0;
    CodePoints<Unit> points(units, size, fold);
    char32_t cp = 0;
    while (points.next(&cp)) {
        if (used > int(sizeof(buffer)) - 4) {
            out.append(buffer, used);
            used = 0;
        }
        if (cp == 0) {
            buffer[used++] = char(0);
            buffer[used++] = char(0xFF);
        } else if (cp < 0x80) {
            buffer[used++] = char(cp);
        } else if (cp < 0x800) {
            buffer[used++] = char(0xC0 | (cp >> 6));
            buffer[used++] = char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            buffer[used++] = char(0xE0 | (cp >> 12));
            buffer[used++] = char(0x80 | ((cp >> 6) & 0x3F));
            buffer[used++] = char(0x80 | (cp & 0x3F));
        } else {
            buffer[used++] = char(0xF0 | (cp >> 18));
            buffer[used++] = char(0x80 | ((cp >> 12) & 0x3F));
            buffer[used++] = char(0x80 | ((cp >> 6) & 0x3F));
            buffer[used++] = char(0x80 | (cp & 0x3F));
        }
    }
    buffer[used++] = char(0);
    buffer[used++] = char(0);
    out.append(buffer, used);
}

void appendBigEndian(QByteArray &out, quint64 value, int bytes)
{
    char buffer[8];
    for (int i = 0; i < bytes; ++i)
        buffer[i] = char((value >> (8 * (bytes - 1 - i))) & 0xFF);
    out.append(buffer, bytes);
}

void appendPart(QByteArray &out, const QVariant &value, FieldKind kind, bool fold)
{
    if (!value.isValid()) {
        out.append(NullTag);
        return;
    }
    out.append(ValueTag);
    switch (kind) {
    case FieldKind::String:
    case FieldKind::WideString:
    case FieldKind::Memo:
        appendText(out,
                   reinterpret_cast<const char16_t *>(static_cast<const QString *>(value.constData())->constData()),
                   static_cast<const QString *>(value.constData())->size(), fold);
        break;
    case FieldKind::Integer:
        appendBigEndian(out, quint32(value.toInt()) ^ 0x80000000u, 4);
        break;
    case FieldKind::DateTime:
        appendBigEndian(out, quint64(value.toLongLong()) ^ 0x8000000000000000ull, 8);
        break;
    case FieldKind::Guid:
        out.append(value.value<QUuid>().toRfc4122());
        break;
    }
}

// The same part from a row's block: texts are read where they lie, in either width.
void appendBlockPart(QByteArray &out, const RowValues &values, qsizetype i, bool fold)
{
    const RowValues::Tag tag = values.tag(i);
    if (tag == RowValues::Tag::Null) {
        out.append(NullTag);
        return;
    }
    out.append(ValueTag);
    switch (tag) {
    case RowValues::Tag::Latin1:
    case RowValues::Tag::Latin1Padded: {
        const QLatin1StringView text = values.latin1(i);
        appendText(out, reinterpret_cast<const uchar *>(text.data()), text.size(), fold);
        break;
    }
    case RowValues::Tag::Utf16: {
        const QStringView text = values.utf16(i);
        appendText(out, text.utf16(), text.size(), fold);
        break;
    }
    case RowValues::Tag::Integer:
        appendBigEndian(out, quint32(values.integer(i)) ^ 0x80000000u, 4);
        break;
    case RowValues::Tag::Stamp:
        appendBigEndian(out, quint64(values.stamp(i)) ^ 0x8000000000000000ull, 8);
        break;
    case RowValues::Tag::Guid:
        out.append(values.guidBytes(i), 16);
        break;
    case RowValues::Tag::Null:
        break;
    }
}

// Orders two texts by code points, each given as a CodePoints.
template<typename X, typename Y>
int compareCodePoints(X x, Y y)
{
    for (;;) {
        char32_t px = 0;
        char32_t py = 0;
        const bool hx = x.next(&px);
        const bool hy = y.next(&py);
        if (!hx || !hy)
            return hx ? 1 : (hy ? -1 : 0);
        if (px != py)
            return px < py ? -1 : 1;
    }
}

} // namespace

namespace KeyCodec {

QString fold(const QString &text)
{
    // The same code-point folding as the keys, so that filters, links and indexes agree on what is equal.
    QString out;
    out.reserve(text.size());
    auto points = codePoints(text, true);
    char32_t cp = 0;
    while (points.next(&cp))
        out.append(QChar::fromUcs4(cp));
    return out;
}

int compareText(const QString &a, const QString &b, bool fold)
{
    return compareCodePoints(codePoints(a, fold), codePoints(b, fold));
}

int compareText(const RowValues &values, qsizetype field, const QString &text, bool fold)
{
    if (values.tag(field) == RowValues::Tag::Utf16) {
        const QStringView stored = values.utf16(field);
        return compareCodePoints(CodePoints<char16_t>(stored.utf16(), stored.size(), fold), codePoints(text, fold));
    }
    const QLatin1StringView stored = values.latin1(field);
    return compareCodePoints(CodePoints<uchar>(reinterpret_cast<const uchar *>(stored.data()), stored.size(), fold),
                             codePoints(text, fold));
}

QByteArray rowKey(const OrderSpec &spec, const QList<QVariant> &values, bool *hasNull)
{
    QByteArray key;
    key.reserve(48 * spec.fields.size());
    appendRowKey(key, spec, values, hasNull);
    return key;
}

void appendRowKey(QByteArray &out, const OrderSpec &spec, const QList<QVariant> &values, bool *hasNull)
{
    bool sawNull = false;
    for (qsizetype i = 0; i < spec.fields.size(); ++i) {
        const QVariant &v = values.at(spec.fields.at(i));
        sawNull = sawNull || !v.isValid();
        appendPart(out, v, spec.kinds.at(i), spec.caseInsensitive);
    }
    if (hasNull)
        *hasNull = sawNull;
}

QByteArray rowKey(const OrderSpec &spec, const RowValues &values, bool *hasNull)
{
    QByteArray key;
    key.reserve(48 * spec.fields.size());
    appendRowKey(key, spec, values, hasNull);
    return key;
}

void appendRowKey(QByteArray &out, const OrderSpec &spec, const RowValues &values, bool *hasNull)
{
    bool sawNull = false;
    for (qsizetype i = 0; i < spec.fields.size(); ++i) {
        const int field = spec.fields.at(i);
        sawNull = sawNull || values.isNull(field);
        appendBlockPart(out, values, field, spec.caseInsensitive);
    }
    if (hasNull)
        *hasNull = sawNull;
}

QByteArray partialKey(const OrderSpec &spec, const QList<QVariant> &parts)
{
    QByteArray key;
    for (qsizetype i = 0; i < parts.size() && i < spec.fields.size(); ++i)
        appendPart(key, parts.at(i), spec.kinds.at(i), spec.caseInsensitive);
    return key;
}

QByteArray prefixEnd(const QByteArray &prefix)
{
    // Every part begins with a tag byte below 0xFF, so prefix + 0xFF is above every continuation of prefix.
    return prefix + char(0xFF);
}

} // namespace KeyCodec
