#pragma once
#include <QHeaderView>

namespace kal {

// A horizontal header that draws multi-level titles ("A|B|C" in TitleRole): equal upper
// levels of neighbouring columns share one cell, the last level fills the rows below, and
// every text wraps within its cell.
class MultiHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit MultiHeaderView(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent *e) override;

private:
    QStringList levels(int logical) const;
    int depth() const;
    int levelHeight(int level) const;
    // The visual span [first, last] of columns sharing the first level+1 titles with logical.
    void span(int logical, int level, int *first, int *last) const;
};

} // namespace kal
