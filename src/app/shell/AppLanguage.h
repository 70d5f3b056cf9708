#pragma once

#include <QString>

// Loads the language file of `languageId` ("en", "pt") from the program's files folder, and Qt's own catalogue of
// that language (the buttons of message boxes, the context menus of text boxes) where the system has one. False when
// the language file could not be loaded; the texts loaded before stay.
bool loadLanguage(const QString &languageId);
