#pragma once

#include <QString>

class DataFolderLock;
class QApplication;

// Applies the program's style sheet from the program's files folder. A missing or unreadable
// file is not an error: the windows then keep Qt's own look. Returns whether a style was applied.
bool applyStyleFile(QApplication &app, const QString &filesDirApp);

// Takes the data folder's lock for the window's whole life, waiting up to timeoutMs (a command-line call may hold it
// briefly). When another program keeps it, says that Kestrin is already open there and returns false.
bool lockDataFolder(DataFolderLock &lock, int timeoutMs);

// The windows' icon and the name of the menu entry, for every window of the program.
void setProgramIdentity();

// The whole life of the GUI program: configuration, style, main window, event loop, end.
int runKestrin(int argc, char *argv[]);
