#pragma once
#include <QDialog>

namespace kal {

// The substances behind a section 1 row. Created at start-up and kept.
class TFormDetailS1 : public QDialog {
    Q_OBJECT
public:
    explicit TFormDetailS1(QWidget *parent = nullptr);
};

} // namespace kal
