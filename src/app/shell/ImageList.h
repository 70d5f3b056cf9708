#pragma once

#include <QIcon>

// The program's sixteen pictures, in the order the windows and the table list refer to them by number.
namespace ImageList {
constexpr int Document = 0;
constexpr int SmallDocument = 1;
constexpr int Add = 2;
constexpr int Delete = 3;
constexpr int Folder = 4;
constexpr int OpenFolder = 5;
constexpr int FolderPlus = 6;
constexpr int FolderCross = 7;
constexpr int FolderPencil = 8;
constexpr int Gear = 9;
constexpr int LockedDatabase = 10;
constexpr int Table = 11;
constexpr int Help = 12;
constexpr int TablePlus = 13;
constexpr int Archive = 14;
constexpr int Tick = 15;
constexpr int Count = 16;

// The picture at `index`; an index outside 0..Count-1 gives a null icon (an item without a picture).
QIcon icon(int index);
}
