#pragma once
#include <QString>

namespace kal {

// Line-oriented diagnostic file "Log.txt" in the program folder. Off unless switched on;
// while off it never touches the file system.
class TraceLog {
public:
    void setFolder(const QString &folder) { m_folder = folder; }
    void setEnabled(bool on) { m_enabled = on; }
    bool isEnabled() const { return m_enabled; }
    void write(const QString &message);
    void separator();
    QString path() const;

private:
    void writeLine(const QString &line);
    QString m_folder;
    bool m_enabled = false;
};

} // namespace kal
