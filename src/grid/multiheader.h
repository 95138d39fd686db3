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
    int depth() const;
    // Draws as many levels as another header (the frozen part of a grid beside its rest).
    void setMinimumDepth(int depth) { m_minimumDepth = depth; }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent *e) override;

private:
    int m_minimumDepth = 1;
    QStringList levels(int logical) const;
    int levelHeight(int level) const;
    // The visual span [first, last] of columns sharing the first level+1 titles with logical.
    void span(int logical, int level, int *first, int *last) const;
};

} // namespace kal
