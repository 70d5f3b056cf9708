/*
 * Parses a filter text against a list of field definitions into a tree of Nodes, then evaluates
 * that tree on a list of stored values or on a row's RowValues block. Parser is a recursive
 * descent with one token of lookahead: condition handles OR, term handles AND, factor handles NOT
 * and parentheses, and comparison handles a single field test. Literals are converted to the
 * field's stored kind while parsing, so evaluation only compares. The constructor also gathers the
 * equality tests reachable through ANDs alone. Every parse error throws KError with a 1-based
 * position.
 */
#include "dataset/Filter.h"

#include "dataset/KeyCodec.h"
#include "dataset/RowValues.h"
#include "dataset/Values.h"
#include "env/KError.h"

namespace {

enum class Op { Eq, Ne, Lt, Gt, Le, Ge };

// Used when the literal comes first: "10 < Age" is turned into Age > 10. Eq and Ne are symmetric
// and stay as they are.
Op mirrored(Op op)
{
    switch (op) {
    case Op::Lt:
        return Op::Gt;
    case Op::Gt:
        return Op::Lt;
    case Op::Le:
        return Op::Ge;
    case Op::Ge:
        return Op::Le;
    default:
        return op;
    }
}

struct Token
{
    // position is the 0-based offset where the token begins; fail reports it plus one.
    enum Type { End, Name, Text, Number, LParen, RParen, Operator } type = End;
    QString text;
    Op op = Op::Eq;
    qsizetype position = 0;
};

} // namespace

struct Filter::Node
{
    // And and Or use both children, Not uses only left, and IsNull, IsNotNull and Compare are
    // leaves that use field, kind, op and literal.
    enum Type { And, Or, Not, Compare, IsNull, IsNotNull } type = Compare;
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
    int field = -1;
    FieldKind kind = FieldKind::String;
    Op op = Op::Eq;
    QVariant literal;
};

namespace {

class Parser
{
public:
    Parser(const QString &text, const QList<FieldDef> &fields)
        : m_text(text)
        , m_fields(fields)
    {
        // Loads the first token so that parse and every rule can look at m_token.
        advance();
    }

    std::unique_ptr<Filter::Node> parse()
    {
        auto root = condition();
        // Input left over after a whole condition, e.g. "A = 1 B", is an error.
        if (m_token.type != Token::End)
            fail(QStringLiteral("unexpected \"%1\"").arg(m_token.text));
        return root;
    }

private:
    using NodePtr = std::unique_ptr<Filter::Node>;

    [[noreturn]] void fail(const QString &what) const
    {
        throw KError(QStringLiteral("Cannot parse filter \"%1\": %2 at position %3")
                         .arg(m_text, what)
                         .arg(m_token.position + 1));
    }

    // Keywords are Name tokens compared without case, so "and", "And" and "AND" all match.
    bool isKeyword(const char *word) const
    {
        return m_token.type == Token::Name && m_token.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }

    static NodePtr join(Filter::Node::Type type, NodePtr left, NodePtr right)
    {
        auto node = std::make_unique<Filter::Node>();
        node->type = type;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    // OR binds looser than AND: "A=1 OR B=2 AND C=3" groups as A=1 OR (B=2 AND C=3), and chains
    // associate to the left.
    NodePtr condition()
    {
        NodePtr left = term();
        while (isKeyword("OR")) {
            advance();
            left = join(Filter::Node::Or, std::move(left), term());
        }
        return left;
    }

    NodePtr term()
    {
        NodePtr left = factor();
        while (isKeyword("AND")) {
            advance();
            left = join(Filter::Node::And, std::move(left), factor());
        }
        return left;
    }

    NodePtr factor()
    {
        // NOT recurses into factor, so it covers only the next factor: "NOT A=1 AND B=2" is (NOT
        // A=1) AND B=2.
        if (isKeyword("NOT")) {
            advance();
            return join(Filter::Node::Not, factor(), nullptr);
        }
        if (m_token.type == Token::LParen) {
            advance();
            NodePtr inner = condition();
            if (m_token.type != Token::RParen)
                fail(m_token.type == Token::End ? QStringLiteral("missing \")\"")
                                                : QStringLiteral("expected \")\" before \"%1\"").arg(m_token.text));
            advance();
            return inner;
        }
        return comparison();
    }

    bool isOperand() const
    {
        return m_token.type == Token::Name || m_token.type == Token::Text || m_token.type == Token::Number;
    }

    NodePtr comparison()
    {
        if (!isOperand())
            fail(m_token.type == Token::End ? QStringLiteral("missing condition")
                                            : QStringLiteral("unexpected \"%1\"").arg(m_token.text));
        const Token first = m_token;
        advance();
        // IS [NOT] NULL is recognised only after a Name, e.g. "Code IS NOT NULL".
        if (first.type == Token::Name && isKeyword("IS")) {
            advance();
            bool negated = false;
            if (isKeyword("NOT")) {
                negated = true;
                advance();
            }
            if (!isKeyword("NULL"))
                fail(QStringLiteral("expected NULL after IS"));
            advance();
            auto node = std::make_unique<Filter::Node>();
            node->type = negated ? Filter::Node::IsNotNull : Filter::Node::IsNull;
            node->field = fieldIndex(first);
            node->kind = m_fields.at(node->field).kind;
            return node;
        }
        if (m_token.type != Token::Operator)
            fail(m_token.type == Token::End ? QStringLiteral("missing comparison after \"%1\"").arg(first.text)
                                            : QStringLiteral("expected a comparison before \"%1\"").arg(m_token.text));
        Op op = m_token.op;
        advance();
        if (!isOperand())
            fail(m_token.type == Token::End ? QStringLiteral("missing value")
                                            : QStringLiteral("unexpected \"%1\"").arg(m_token.text));
        // Two names, as in "A = B", are refused: a comparison is always between a field and a
        // literal.
        if (first.type == Token::Name && m_token.type == Token::Name)
            fail(QStringLiteral("\"%1\" is not a value (texts are quoted)").arg(m_token.text));
        Token second = m_token;
        advance();
        Token fieldToken = first;
        Token valueToken = second;
        // When the literal comes first, the tokens are swapped and the operator mirrored. If
        // neither side is a Name (e.g. "1 = 2"), the check below still fails.
        if (first.type != Token::Name) {
            std::swap(fieldToken, valueToken);
            op = mirrored(op);
        }
        if (fieldToken.type != Token::Name)
            fail(QStringLiteral("a comparison needs a field"));
        auto node = std::make_unique<Filter::Node>();
        node->type = Filter::Node::Compare;
        node->field = fieldIndex(fieldToken);
        node->kind = m_fields.at(node->field).kind;
        node->op = op;
        // The literal's text is converted to the field's kind once, here. A literal that converts
        // to null is refused, so nulls can be tested only with IS NULL.
        node->literal = Values::toStored(QVariant(valueToken.text), node->kind, m_fields.at(node->field).name);
        if (!node->literal.isValid())
            fail(QStringLiteral("an empty value for field \"%1\"").arg(m_fields.at(node->field).name));
        return node;
    }

    // Linear search without case; the first definition whose name matches wins.
    int fieldIndex(const Token &token) const
    {
        for (qsizetype i = 0; i < m_fields.size(); ++i) {
            if (m_fields.at(i).name.compare(token.text, Qt::CaseInsensitive) == 0)
                return int(i);
        }
        throw KError(QStringLiteral("Cannot parse filter \"%1\": unknown field \"%2\" at position %3")
                         .arg(m_text, token.text)
                         .arg(token.position + 1));
    }

    // Skips whitespace and reads one token. At the end of the text the token stays End, with its
    // position at the text's length.
    void advance()
    {
        const QString &s = m_text;
        while (m_pos < s.size() && s.at(m_pos).isSpace())
            ++m_pos;
        m_token = Token();
        m_token.position = m_pos;
        if (m_pos >= s.size())
            return;
        const QChar c = s.at(m_pos);
        if (c == u'(' || c == u')') {
            m_token.type = c == u'(' ? Token::LParen : Token::RParen;
            m_token.text = c;
            ++m_pos;
        } else if (c == u'\'') {
            readText();
        } else if (c == u'[') {
            // Brackets allow names holding spaces or other characters; the name ends at the first
            // "]".
            const qsizetype close = s.indexOf(u']', m_pos + 1);
            if (close < 0)
                fail(QStringLiteral("missing \"]\""));
            m_token.type = Token::Name;
            m_token.text = s.mid(m_pos + 1, close - m_pos - 1);
            m_pos = close + 1;
        } else if (c.isDigit() || (c == u'-' && m_pos + 1 < s.size() && s.at(m_pos + 1).isDigit())) {
            const qsizetype begin = m_pos++;
            while (m_pos < s.size() && s.at(m_pos).isDigit())
                ++m_pos;
            m_token.type = Token::Number;
            m_token.text = s.mid(begin, m_pos - begin);
        } else if (c.isLetter() || c == u'_') {
            const qsizetype begin = m_pos;
            while (m_pos < s.size() && (s.at(m_pos).isLetterOrNumber() || s.at(m_pos) == u'_'))
                ++m_pos;
            m_token.type = Token::Name;
            m_token.text = s.mid(begin, m_pos - begin);
        } else {
            readOperator();
        }
    }

    // A doubled quote inside quoted text stands for one quote: 'it''s' gives it's.
    void readText()
    {
        const QString &s = m_text;
        QString text;
        ++m_pos;
        for (;;) {
            if (m_pos >= s.size())
                fail(QStringLiteral("unterminated text"));
            const QChar c = s.at(m_pos++);
            if (c == u'\'') {
                if (m_pos < s.size() && s.at(m_pos) == u'\'') {
                    text.append(c);
                    ++m_pos;
                    continue;
                }
                break;
            }
            text.append(c);
        }
        m_token.type = Token::Text;
        m_token.text = text;
    }

    void readOperator()
    {
        // Two-character operators come before their one-character prefixes, so "<=" is not read as
        // "<" followed by "=".
        static const struct
        {
            const char16_t *text;
            Op op;
        } operators[] = {{u"<>", Op::Ne}, {u"!=", Op::Ne}, {u"<=", Op::Le}, {u">=", Op::Ge},
                         {u"=", Op::Eq},  {u"<", Op::Lt},  {u">", Op::Gt}};
        const QStringView rest = QStringView(m_text).mid(m_pos);
        for (const auto &candidate : operators) {
            const QStringView text(candidate.text);
            if (rest.startsWith(text)) {
                m_token.type = Token::Operator;
                m_token.op = candidate.op;
                m_token.text = text.toString();
                m_pos += text.size();
                return;
            }
        }
        // The character becomes the token's text so that the message can show it.
        m_token.text = m_text.at(m_pos);
        fail(QStringLiteral("unexpected character \"%1\"").arg(m_token.text));
    }

    const QString &m_text;
    const QList<FieldDef> &m_fields;
    qsizetype m_pos = 0;
    Token m_token;
};

bool isNullAt(const QList<QVariant> &values, int field)
{
    return !values.at(field).isValid();
}

bool isNullAt(const RowValues &values, int field)
{
    return values.isNull(field);
}

int compareValue(const QList<QVariant> &values, int field, const QVariant &literal, FieldKind kind, bool fold)
{
    return Values::compare(values.at(field), literal, kind, fold);
}

// Texts of a block are compared where they lie: a filter runs over many rows.
int compareValue(const RowValues &values, int field, const QVariant &literal, FieldKind kind, bool fold)
{
    // Text kinds compare directly against the block's stored text through KeyCodec, reading the
    // literal's QString in place instead of copying it.
    if (isTextKind(kind))
        return KeyCodec::compareText(values, field, *static_cast<const QString *>(literal.constData()), fold);
    return Values::compare(values.at(field), literal, kind, fold);
}

// Values are a row's block or a list of stored values.
template<typename Stored>
bool evaluate(const Filter::Node &node, const Stored &values, bool fold)
{
    // And and Or short-circuit, so the right subtree is skipped once the left one decides.
    switch (node.type) {
    case Filter::Node::And:
        return evaluate(*node.left, values, fold) && evaluate(*node.right, values, fold);
    case Filter::Node::Or:
        return evaluate(*node.left, values, fold) || evaluate(*node.right, values, fold);
    case Filter::Node::Not:
        return !evaluate(*node.left, values, fold);
    case Filter::Node::IsNull:
        return isNullAt(values, node.field);
    case Filter::Node::IsNotNull:
        return !isNullAt(values, node.field);
    case Filter::Node::Compare:
        break;
    }
    // A comparison against a null field is false for every operator, including <>, so "A <> 'x'"
    // rejects rows where A is null, and NOT around it accepts them.
    if (isNullAt(values, node.field))
        return false;
    const int c = compareValue(values, node.field, node.literal, node.kind, fold);
    switch (node.op) {
    case Op::Eq:
        return c == 0;
    case Op::Ne:
        return c != 0;
    case Op::Lt:
        return c < 0;
    case Op::Gt:
        return c > 0;
    case Op::Le:
        return c <= 0;
    case Op::Ge:
        return c >= 0;
    }
    // Reached only for an op outside the enum.
    return false;
}

// Only equalities joined by AND are collected, since each of them must hold for every matching
// row. An equality under OR or NOT is left out, and for "A=1 AND A=2" the later insert replaces
// the earlier one, keeping 2.
void collectEqualities(const Filter::Node &node, QHash<int, QVariant> &out)
{
    if (node.type == Filter::Node::And) {
        collectEqualities(*node.left, out);
        collectEqualities(*node.right, out);
    } else if (node.type == Filter::Node::Compare && node.op == Op::Eq) {
        out.insert(node.field, node.literal);
    }
}

} // namespace

Filter::Filter(const QString &text, const QList<FieldDef> &fields, bool caseInsensitive)
    : m_caseInsensitive(caseInsensitive)
{
    // parse throws on any error, so a constructed Filter always has a root.
    m_root = Parser(text, fields).parse();
    collectEqualities(*m_root, m_equalities);
}

Filter::~Filter() = default;

bool Filter::matches(const QList<QVariant> &values) const
{
    // The case folding chosen at construction applies to every text comparison in the tree.
    return evaluate(*m_root, values, m_caseInsensitive);
}

bool Filter::matches(const RowValues &values) const
{
    return evaluate(*m_root, values, m_caseInsensitive);
}
