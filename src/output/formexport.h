#pragma once
#include <QDialog>

namespace kal {

// The report export dialog. Created at start-up and kept.
class TFormExport : public QDialog {
    Q_OBJECT
public:
    explicit TFormExport(QWidget *parent = nullptr);
};

} // namespace kal
