/*
 * Keeps text controls and record-set fields in step. Each binding pairs a control with a field and
 * remembers the text last shown or written, which decides whether anything changed. Edits go back
 * to the field when an edit control loses focus or writeAll is called, and only while the field's
 * set is inserting or editing. Set signals go the other way: the first binding of a set connects
 * its signals once, and showAll refreshes that set's controls, either all of them or only those
 * whose value differs from what was last shown.
 */
#include "app/shell/FieldBinder.h"

#include "dataset/RecordSet.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>

namespace {

QString controlText(const QWidget *control)
{
    // Widgets of other classes have empty text.
    if (const auto *edit = qobject_cast<const QLineEdit *>(control))
        return edit->text();
    if (const auto *memo = qobject_cast<const QPlainTextEdit *>(control))
        return memo->toPlainText();
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->text();
    return {};
}

// A control the user types into. A control that is being destroyed no longer casts to its class and is not one.
bool isEditControl(const QWidget *control)
{
    // Labels are never written back; only line and plain-text edits count.
    return qobject_cast<const QLineEdit *>(control) || qobject_cast<const QPlainTextEdit *>(control);
}

void setControlText(QWidget *control, const QString &text)
{
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        edit->setText(text);
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(control))
        memo->setPlainText(text);
    else
        qobject_cast<QLabel *>(control)->setText(text);
}

} // namespace

bool isEditing(const RecordSet &set)
{
    // Insert and Edit are the only states in which a control's text is written to its field.
    return set.state() == RecordSet::State::Insert || set.state() == RecordSet::State::Edit;
}

FieldBinder::FieldBinder(QObject *parent)
    : QObject(parent)
{
}

void FieldBinder::bind(QLineEdit *edit, Field *field)
{
    add(edit, field);
}

void FieldBinder::bind(QPlainTextEdit *memo, Field *field)
{
    add(memo, field);
}

void FieldBinder::bind(QLabel *label, Field *field)
{
    add(label, field);
}

void FieldBinder::add(QWidget *control, Field *field)
{
    // The binding starts with an empty shown text; showing it at once fills it and the control.
    m_bindings.append({control, field, {}});
    show(m_bindings.last(), true);
    // Labels get no focus filter because they are never written back.
    if (!qobject_cast<QLabel *>(control))
        control->installEventFilter(this);

    RecordSet *set = field->recordSet();
    // Only bindings made before this one are checked, so each set's signals are connected once and
    // one change refreshes its controls once.
    const bool firstOfSet = std::none_of(m_bindings.cbegin(), m_bindings.cend() - 1,
                                         [set](const Binding &b) { return b.field->recordSet() == set; });
    if (!firstOfSet)
        return;
    // Another record, or a record that was posted, cancelled or begun: every control shows its field anew.
    auto showAlways = [this, set] { showAll(set, true); };
    connect(set, &RecordSet::currentChanged, this, showAlways);
    connect(set, &RecordSet::stateChanged, this, showAlways);
    connect(set, &RecordSet::reset, this, showAlways);
    connect(set, &RecordSet::opened, this, showAlways);
    connect(set, &RecordSet::closed, this, showAlways);
    // A field assigned in code: only the controls whose field changed follow, so that the text another control
    // holds unwritten is kept.
    connect(set, &RecordSet::recordChanged, this, [this, set] { showAll(set, false); });
}

bool FieldBinder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut) {
        // Every binding of the control that lost focus writes its text.
        for (Binding &binding : m_bindings) {
            if (binding.control == watched)
                write(binding);
        }
    }
    return QObject::eventFilter(watched, event);
}

void FieldBinder::writeAll()
{
    for (Binding &binding : m_bindings) {
        // Skips bindings whose control pointer is null, and labels.
        if (binding.control && !qobject_cast<QLabel *>(binding.control.data()))
            write(binding);
    }
}

void FieldBinder::refreshAll()
{
    for (Binding &binding : m_bindings)
        show(binding, true);
}

void FieldBinder::write(Binding &binding)
{
    if (!isEditControl(binding.control))
        return;
    const RecordSet &set = *binding.field->recordSet();
    const QString text = controlText(binding.control);
    // When the set is not editing, or the text equals what was last shown, nothing is written, so
    // leaving a control without typing leaves the field untouched.
    if (!isEditing(set) || text == binding.shown)
        return;
    // shown is set before the field, so a recordChanged it may raise finds the value already shown
    // and leaves the control alone, unless the field stored something else.
    binding.shown = text;
    binding.field->setAsString(text);
}

void FieldBinder::show(Binding &binding, bool always)
{
    if (!binding.control)
        return;
    // An inactive set shows empty text in every control.
    const QString value = binding.field->recordSet()->isActive() ? binding.field->asString() : QString();
    // In the partial refresh, a control whose field still shows the same value keeps the text the
    // user may have typed into it.
    if (!always && value == binding.shown)
        return;
    binding.shown = value;
    // The control is set only when its text differs, so a control already holding the value is not
    // reset.
    if (controlText(binding.control) != value)
        setControlText(binding.control, value);
}

void FieldBinder::showAll(const RecordSet *set, bool always)
{
    for (Binding &binding : m_bindings) {
        if (binding.field->recordSet() == set)
            show(binding, always);
    }
}
