#pragma once
#include <QString>

namespace kal {

// What the user is working on. The main window owns it; the data module and every
// operation read it from here.
struct WorkingState {
    qint64 idOrg = -1;    // current organisation, -1 = none
    qint64 idYear = -1;   // current reporting year, -1 = none
    QString yearText;     // the current year as the year list shows it
    int quarter = 1;      // current quarter, 1 to 4
    QString programVersion = QStringLiteral("1.0.0.0");
    QString baseVersion = QStringLiteral("1.0.0.0");
    int nitricOxideRule = 1; // 0 = NO counted as NO2 with 1.53; anything else = among the others
    double changeThreshold = 20; // per cent: a change between two years beyond it is highlighted
};

} // namespace kal
