#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class Field;
class RecordSet;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

// Binds text controls to the fields of record sets, as data-aware controls behave: a control shows its field's
// value whenever the record changes, and an edit or memo writes its text into the field when it loses the focus
// (not on every keystroke). A text is written only while the set is in insert or edit mode and only when the
// user changed it, so a record nobody typed into stays unmodified. Labels only show.
class FieldBinder : public QObject
{
    Q_OBJECT

public:
    explicit FieldBinder(QObject *parent = nullptr);

    void bind(QLineEdit *edit, Field *field);
    void bind(QPlainTextEdit *memo, Field *field);
    void bind(QLabel *label, Field *field);

    // Writes what every control shows into its field, as if each had lost the focus: for a button that
    // confirms while the focus is still in a control.
    void writeAll();
    // Shows every field's value again.
    void refreshAll();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Binding
    {
        QPointer<QWidget> control;
        Field *field;
        QString shown; // the field's value as the control last showed it
    };

    void add(QWidget *control, Field *field);
    void write(Binding &binding);
    void show(Binding &binding, bool always);
    void showAll(const RecordSet *set, bool always);

    QList<Binding> m_bindings;
};

// Whether the set holds a record in insert or edit mode.
bool isEditing(const RecordSet &set);
