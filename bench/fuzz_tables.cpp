// A long run of damaged table files, as tst_tablefiles runs a short one: workbooks and CSV
// files damaged in seeded ways, each read as the import reads it. Every file must be read or
// refused with a message within the time allowed; anything else is printed and makes the
// exit status 1.
//
//   build/bench/fuzz_tables [COUNT [SEED [BIG_BYTES]]]   # 5,000 files, seed 1, 16 MB for the large damage
//   FUZZ_SHOW=1 build/bench/fuzz_tables 50               # also what became of each file
//   FUZZ_KEEP=846 build/bench/fuzz_tables 847 7           # only file 846 read, and kept in the current folder
#include "tablefixtures.h"
#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>
#include <cstdio>

using namespace kal;
using namespace kal::fixtures;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 5000;
    const quint32 seed = argc > 2 ? QString::fromLatin1(argv[2]).toUInt() : 1;
    const qint64 big = argc > 3 ? QString::fromLatin1(argv[3]).toLongLong() : qint64(16) << 20;
    const bool show = qEnvironmentVariableIsSet("FUZZ_SHOW");
    bool keepSet = false;
    const int keep = qEnvironmentVariableIntValue("FUZZ_KEEP", &keepSet);
    const qint64 hangMs = 5000;
    QTemporaryDir work;
    const QDir dir(work.path());
    const BaseFiles base = baseFiles(dir);
    Random rnd(seed);
    int read = 0, refused = 0, faults = 0;
    qint64 slowest = 0;
    QHash<QString, int> messages; // how often each refusal, by its text without the file name
    for (int i = 0; i < count; ++i) {
        QString how;
        const QString path = damagedFile(dir, base, rnd, i, big, &how);
        if (keepSet && i != keep) {
            QFile::remove(path);
            continue;
        }
        if (keepSet)
            QFile::copy(path, QFileInfo(path).fileName());
        const Outcome o = readDamaged(path, hangMs);
        slowest = std::max(slowest, o.ms);
        if (o.kind == Outcome::Fault) {
            ++faults;
            std::printf("FAULT file %d (%s): %s\n", i, qPrintable(how), qPrintable(o.text));
        } else if (o.kind == Outcome::Read) {
            ++read;
        } else {
            ++refused;
            QString m = o.text;
            m.replace(QFileInfo(path).fileName(), QStringLiteral("…"));
            ++messages[m];
        }
        if (show)
            std::printf("%d (%s): %s %lld ms%s%s\n", i, qPrintable(how),
                        o.kind == Outcome::Read ? "read" : o.kind == Outcome::Refused ? "refused" : "FAULT",
                        qint64(o.ms), o.kind == Outcome::Read ? "" : ": ", o.kind == Outcome::Read ? "" : qPrintable(o.text));
        QFile::remove(path);
    }
    if (show) {
        QList<std::pair<int, QString>> byCount;
        for (auto it = messages.cbegin(); it != messages.cend(); ++it)
            byCount.append({it.value(), it.key()});
        std::sort(byCount.begin(), byCount.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (const auto &[n, m] : byCount)
            std::printf("%6d × %s\n", n, qPrintable(m));
    }
    std::printf("fuzz-tables: files=%d read=%d refused=%d faults=%d slowest_ms=%lld seed=%u\n", count, read, refused,
                faults, qint64(slowest), seed);
    return faults ? 1 : 0;
}
