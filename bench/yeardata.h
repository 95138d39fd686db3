#pragma once
#include "store/tdm.h"
#include <QTemporaryDir>
#include <memory>

// One generated reporting year of a large plant in a temporary copy of the shipped databases:
// sites, sources and substance records (names and flags from the reference).
struct YearData {
    YearData(int records, int sites = 100, int sources = 2000);
    QTemporaryDir dir;
    kal::WorkingState state;
    std::unique_ptr<kal::TDM> dm;
    double generationSeconds = 0;
    // Opens the year's sites, sources and substances as the program does.
    void setSelects();
};
