#pragma once
#include "store/connection.h"
#include <QString>

namespace kal {

// "settings.ini" of the program folder, section "2TP_Form_Air", key "calcNitricOxide".
struct NitricOxideSetting {
    int selectedIndex = 1; // item of the radio group: 0, 1 or -1 for none
    int rule = 1;          // the value the calculations use
};

NitricOxideSetting loadNitricOxideSetting(const QString &programFolder);
// Writes the index; false with a message when the file cannot be written.
bool saveNitricOxideSetting(const QString &programFolder, int index, QString *error);
QString settingsPath(const QString &programFolder);

// Section "Connection" of "settings.ini": Mode (local or server), Host, Port, Data, Service,
// User. Never a password.
ConnectionSettings loadConnectionSettings(const QString &programFolder);
bool saveConnectionSettings(const QString &programFolder, const ConnectionSettings &settings, QString *error);
// Section "Backups", key "kept": how many automatic copies of the data database are kept
// (20 when missing or not a number; at least 1).
int loadBackupsKept(const QString &programFolder);
// Writes it; false with a message when the file cannot be written.
bool saveBackupsKept(const QString &programFolder, int kept, QString *error);
// Key "compareThreshold" of the same section: the per cent beyond which a change of a figure
// between two years is highlighted, from 0 to 1000 (the default, 20, when absent or no such number).
constexpr double MaxChangeThreshold = 1000;
double loadChangeThreshold(const QString &programFolder);
// Writes it; false with a message when the file cannot be written.
bool saveChangeThreshold(const QString &programFolder, double percent, QString *error);

} // namespace kal
