/*
 * Paints a horizontal header whose titles come from TitleRole split at '|', with one band per
 * title level. depth gives the number of bands, and levelHeight sizes each band from its wrapped
 * texts. span finds the neighbouring visible columns that share the titles up to a level, so
 * paintEvent can draw them as one cell. paintEvent draws every section itself, which is why
 * paintSection is empty. Resizing a section recomputes the geometry, because wrapped heights
 * depend on widths.
 */
#include "multiheader.h"
#include "tablemodel.h"
#include <QPainter>
#include <QPaintEvent>

namespace kal {

MultiHeaderView::MultiHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(false);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignCenter);
    // Wrapped heights depend on column widths, so a resize may change the header's height.
    connect(this, &QHeaderView::sectionResized, this, [this] {
        updateGeometry();
        viewport()->update();
    });
}

QStringList MultiHeaderView::levels(int logical) const
{
    if (!model())
        return {};
    return model()->headerData(logical, Qt::Horizontal, TitleRole).toString().split(QLatin1Char('|'));
}

int MultiHeaderView::depth() const
{
    // The deepest title among visible sections, never less than m_minimumDepth; hidden sections
    // add no levels.
    int d = m_minimumDepth;
    if (!model())
        return d;
    for (int i = 0; i < count(); ++i)
        if (!isSectionHidden(i))
            d = std::max(d, int(levels(i).size()));
    return d;
}

void MultiHeaderView::span(int logical, int level, int *first, int *last) const
{
    const QStringList mine = levels(logical);
    // Two columns merge at a level only when that level is not the last for either of them and all
    // titles up to it match. For example, "A|B" and "A|C" merge at level 0 but not at level 1.
    auto same = [&](int other) {
        if (isSectionHidden(other))
            return false;
        const QStringList l = levels(other);
        if (l.size() <= level + 1 && mine.size() > level + 1)
            return false;
        if (mine.size() <= level + 1 && l.size() > level + 1)
            return false;
        for (int k = 0; k <= level; ++k)
            if (k >= l.size() || k >= mine.size() || l[k] != mine[k])
                return false;
        return mine.size() > level + 1; // only upper levels merge
    };
    int v = visualIndex(logical);
    *first = *last = v;
    // The walk goes over visual positions and stops at the first column that does not match, a
    // hidden one included.
    while (*first > 0 && same(logicalIndex(*first - 1)))
        --*first;
    while (*last < count() - 1 && same(logicalIndex(*last + 1)))
        ++*last;
}

int MultiHeaderView::levelHeight(int level) const
{
    const QFontMetrics fm(font());
    int h = fm.height() + 6;
    for (int i = 0; i < count(); ++i) {
        if (isSectionHidden(i))
            continue;
        const QStringList l = levels(i);
        // Sections with fewer than level+1 titles do not affect this band.
        if (level >= l.size() - 1 && level != l.size() - 1)
            continue;
        int first, last;
        span(i, level, &first, &last);
        int width = 0;
        for (int v = first; v <= last; ++v)
            width += sectionSize(logicalIndex(v));
        // Text wraps in the merged width less 8 pixels of padding, with at least 20. The band's
        // height is capped at eight text lines.
        const QRect r = fm.boundingRect(QRect(0, 0, std::max(20, width - 8), 10000), Qt::TextWordWrap | Qt::AlignCenter,
                                        level < l.size() ? l[level] : QString());
        h = std::max(h, r.height() + 8);
    }
    return std::min(h, fm.height() * 8 + 8);
}

QSize MultiHeaderView::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    int h = 0;
    for (int level = 0; level < depth(); ++level)
        h += levelHeight(level);
    s.setHeight(h);
    return s;
}

void MultiHeaderView::paintEvent(QPaintEvent *e)
{
    QPainter p(viewport());
    p.fillRect(e->rect(), palette().button());
    const int d = depth();
    QVector<int> heights(d);
    for (int level = 0; level < d; ++level)
        heights[level] = levelHeight(level);
    const QPen line(palette().mid().color());
    for (int v = 0; v < count(); ++v) {
        const int logical = logicalIndex(v);
        if (isSectionHidden(logical))
            continue;
        const QStringList l = levels(logical);
        int y = 0;
        for (int level = 0; level < l.size(); ++level) {
            const bool lastLevel = level == l.size() - 1;
            int first = v, last = v;
            if (!lastLevel)
                span(logical, level, &first, &last);
            // A section's last title fills its own band and every band below it up to depth, so
            // shorter titles reach the bottom.
            int h = lastLevel ? 0 : heights[level];
            if (lastLevel)
                for (int k = level; k < d; ++k)
                    h += heights[k];
            // A merged cell is drawn only once, from its first visible column.
            if (first == v || lastLevel) {
                const int x = sectionViewportPosition(logicalIndex(first));
                int w = 0;
                for (int k = first; k <= last; ++k)
                    if (!isSectionHidden(logicalIndex(k)))
                        w += sectionSize(logicalIndex(k));
                const QRect cell(x, y, w, h);
                p.setPen(line);
                p.drawRect(cell.adjusted(0, 0, -1, -1));
                p.setPen(palette().buttonText().color());
                p.drawText(cell.adjusted(4, 2, -4, -2), Qt::AlignCenter | Qt::TextWordWrap, l[level]);
            }
            y += heights[level];
        }
    }
}

void MultiHeaderView::paintSection(QPainter *, const QRect &, int) const {}

} // namespace kal
