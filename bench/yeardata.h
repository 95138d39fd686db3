#pragma once
#include "store/tdm.h"
#include <QTemporaryDir>
#include <functional>
#include <memory>

// The organisation and reporting year generateYear added.
struct GeneratedYear {
    qint64 idOrg = -1;
    qint64 idYear = -1;
};

// Adds an organisation with one reporting year of a large plant through a data connection (a
// local file or a server): sites, sources and substance records (names and flags from the
// reference), in one transaction. The keys of sites and sources are drawn from their
// generators, so that several years can live in one database.
GeneratedYear generateYear(const QSqlDatabase &data, const QSqlDatabase &service, int records, int sites = 100,
                           int sources = 2000, const QString &organisation = QStringLiteral("Комбинат"));

// Gives the year's sites, sources and substances the selects the program opens them with.
void setYearSelects(kal::TDM &dm, qint64 idYear);

// One generated reporting year of a large plant in a temporary copy of the shipped databases.
struct YearData {
    YearData(int records, int sites = 100, int sources = 2000);
    QTemporaryDir dir;
    kal::WorkingState state;
    std::unique_ptr<kal::TDM> dm;
    double generationSeconds = 0;
    // Opens the year's sites, sources and substances as the program does.
    void setSelects();
};

// The fastest of `runs` runs of f, in milliseconds.
double bestOf(int runs, const std::function<void()> &f);
