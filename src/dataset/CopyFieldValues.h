#pragma once

#include <QString>

class RecordSet;

// Copies the values of the source's current record into the destination's current record, field by field in
// the source's order: data fields only (a calculated field on either side is skipped), the destination field
// found by name without regard to case and of the same kind, skipping every field whose upper-case name followed
// by ";" occurs in the exception list (upper-cased, trimmed, with ";" appended). Nulls stay null. Returns the
// number of fields copied; 0 when either set is missing. The caller puts the destination into insert or edit
// mode first and posts it afterwards.
int copyFieldValues(RecordSet *source, RecordSet *destination, const QString &exceptionList);
