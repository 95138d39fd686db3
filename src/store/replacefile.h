#pragma once
#include <QString>

namespace kal {

// Moves a finished temporary file over the target in one step, so that the target is either
// the old file or the new one, never a half-written one. On failure the temporary file is
// removed and DbError says why in Russian.
void replaceFileWith(const QString &temporary, const QString &path);

// While it lives, what the process writes to standard error goes nowhere: the workbook
// library prints its failures in English there, and the program says them in Russian.
class QuietStandardError {
public:
    QuietStandardError();
    ~QuietStandardError();
    QuietStandardError(const QuietStandardError &) = delete;
    QuietStandardError &operator=(const QuietStandardError &) = delete;

private:
    int m_saved = -1;
};

} // namespace kal
