#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

namespace kal {

// The about box: product, versions, the maker's site and support address.
class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget *parent = nullptr);
    void setVersions(const QString &programVersion, const QString &baseVersion);
    QLabel *programVersionLabel, *baseVersionLabel, *siteLink;
    QPushButton *okButton;
};

// Shown when no program opens PDF files.
class TFormGetReader : public QDialog {
    Q_OBJECT
public:
    explicit TFormGetReader(QWidget *parent = nullptr);
};

// The download progress window; nothing in this program starts a download.
class TFormUpdate : public QDialog {
    Q_OBJECT
public:
    explicit TFormUpdate(QWidget *parent = nullptr);
    bool cancelled = false;
};

} // namespace kal
