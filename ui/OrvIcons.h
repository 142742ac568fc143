#pragma once
// The program's picture lists (the resource window's imlConnect, imlDevice,
// imlAxisControl and imlToolBar), keyed by name: "PC", a device icon key
// ("PV520", "MeterRS", ...), "ConnectTest", "ConnectOK", "Measre", "Remote",
// "Home", "Stop", "MoveLeft1".."MoveLeft4" (also Right, Up, Down),
// "MoveBlockLeft", "MoveBlockRight", "Do", "FileNew", "FileOpen", "FileSave",
// and "Orvalis" for the window icon. All are drawn for this program (SVG).
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace orv::ui {

// A null icon for an unknown key.
QIcon Picture(const QString& key);
QPixmap PicturePixmap(const QString& key, int size);
bool HasPicture(const QString& key);

}  // namespace orv::ui
