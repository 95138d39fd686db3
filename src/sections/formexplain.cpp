/*
 * Fills the "why changed" dialog from an Explanation. setExplanation writes the figure line and
 * the notices, then clears the tree and rebuilds it through addGroup. addGroup recurses from sites
 * (level 0) to sources (1) to substances (2). The number of decimals is stored in m_decimals,
 * which addGroup reads, so setExplanation sets it before adding any item. Signs and colours all
 * come from compareFigures against 0, so a difference that compareFigures treats as zero shows no
 * sign and no colour.
 */
#include "formexplain.h"
#include "shell/widgets.h"
#include "store/numericrule.h"
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

namespace kal {

namespace {

// A "+" goes before figureText's text only when compareFigures puts v above 0. Negative values
// keep whatever sign figureText gives, and zero gets none.
QString signedFigure(double v, int decimals)
{
    const QString t = figureText(v, decimals);
    return compareFigures(v, 0) > 0 ? QStringLiteral("+") + t : t;
}

// Both years present gives no note. Level 0 words a site, level 1 a source, and any deeper level a
// substance.
QString presenceText(ChangeGroup::Presence p, int level)
{
    if (p == ChangeGroup::Both)
        return {};
    const bool isNew = p == ChangeGroup::New;
    switch (level) {
    case 0: return isNew ? QStringLiteral("новая промплощадка") : QStringLiteral("промплощадка выбыла");
    case 1: return isNew ? QStringLiteral("новый источник") : QStringLiteral("источник выбыл");
    default: return isNew ? QStringLiteral("новое вещество") : QStringLiteral("вещество выбыло");
    }
}

} // namespace

TFormExplain::TFormExplain(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormExplain"));
    setWindowTitle(QStringLiteral("Почему изменилось?"));
    auto *v = new QVBoxLayout(this);
    sL_figure = new QLabel;
    sL_figure->setObjectName(QStringLiteral("sL_figure"));
    sL_figure->setWordWrap(true);
    sL_figure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(sL_figure);
    sL_notices = new QLabel;
    sL_notices->setObjectName(QStringLiteral("sL_notices"));
    sL_notices->setWordWrap(true);
    sL_notices->setStyleSheet(QStringLiteral("color: #9c2a00;"));
    v->addWidget(sL_notices);
    sT_groups = new QTreeWidget;
    sT_groups->setObjectName(QStringLiteral("sT_groups"));
    // The six columns follow the Column enum. Only NameColumn stretches; the others get fixed
    // widths in setExplanation.
    sT_groups->setColumnCount(6);
    sT_groups->setUniformRowHeights(true);
    sT_groups->setAlternatingRowColors(true);
    sT_groups->header()->setStretchLastSection(false);
    sT_groups->header()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    v->addWidget(sT_groups, 1);
    auto *hint = new QLabel(QStringLiteral("Промплощадки, источники и вещества сопоставлены по названию и коду; сначала те, "
                                           "что изменили цифру больше всего. Стрелки вправо и влево раскрывают и "
                                           "сворачивают строку."));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #4a5d73;"));
    v->addWidget(hint);
    sB_expandAll = makeButton("sB_expandAll", QStringLiteral("Раскрыть все"));
    sB_close = makeButton("sB_close", QStringLiteral("Закрыть"));
    // Neither button becomes the dialog's default when it takes the focus.
    for (QPushButton *b : {sB_expandAll, sB_close})
        b->setAutoDefault(false);
    v->addLayout(buttonRow({sB_expandAll, sB_close}));
    connect(sB_expandAll, &QPushButton::clicked, sT_groups, &QTreeWidget::expandAll);
    connect(sB_close, &QPushButton::clicked, this, &QDialog::reject);
    resize(980, 560);
}

QTreeWidgetItem *TFormExplain::addGroup(QTreeWidgetItem *parent, const ChangeGroup &g, int level,
                                        ChangeGroup::Presence parentPresence)
{
    // Items go under the given parent, or to the top of the tree when the parent is null.
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(sT_groups);
    // A blank name shows as "(без названия)"; any other name has its runs of whitespace collapsed.
    // The tooltip repeats it for names cut off by the stretched column.
    item->setText(NameColumn, g.name.trimmed().isEmpty() ? QStringLiteral("(без названия)") : g.name.simplified());
    item->setToolTip(NameColumn, item->text(NameColumn));
    // Only substances (level 2) have a code.
    if (level == 2)
        item->setText(CodeColumn, QString::number(g.code));
    item->setText(MineColumn, figureText(g.mine, m_decimals));
    item->setText(TheirsColumn, figureText(g.theirs, m_decimals));
    item->setText(DifferenceColumn, signedFigure(g.difference(), m_decimals));
    // Below a new or vanished source its substances are so too: only the highest level says it.
    if (g.presence != parentPresence)
        item->setText(NoteColumn, presenceText(g.presence, level));
    for (int c : {MineColumn, TheirsColumn, DifferenceColumn})
        item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(CodeColumn, Qt::AlignCenter);
    // Sites are bold in every column.
    if (level == 0) {
        QFont f = item->font(NameColumn);
        f.setBold(true);
        for (int c = 0; c < sT_groups->columnCount(); ++c)
            item->setFont(c, f);
    }
    if (g.presence != ChangeGroup::Both)
        item->setForeground(NoteColumn, g.presence == ChangeGroup::New ? QColor(0, 110, 40) : QColor(150, 40, 0));
    const int sign = compareFigures(g.difference(), 0);
    // A rise is coloured red-brown and a fall green; a zero difference keeps the default colour.
    if (sign != 0)
        item->setForeground(DifferenceColumn, sign > 0 ? QColor(160, 40, 0) : QColor(0, 100, 40));
    for (const ChangeGroup &child : g.children)
        addGroup(item, child, level + 1, g.presence == ChangeGroup::Both ? ChangeGroup::Both : g.presence);
    return item;
}

void TFormExplain::setExplanation(const Explanation &e, int year, int otherYear)
{
    const CellChange &c = e.cell;
    m_decimals = c.decimals;
    // Table 0 is the urgent form; any other number is shown as a section.
    const QString where = c.table == 0 ? QStringLiteral("срочная форма") : QStringLiteral("раздел %1").arg(c.table);
    setWindowTitle(QStringLiteral("Почему изменилось: %1, строка %2, графа %3").arg(where).arg(c.row).arg(c.column));
    QString figure = QStringLiteral("<b>%1, строка %2 «%3», графа %4:</b> %5 год — %6, %7 год — %8, разница %9")
                         .arg(where)
                         .arg(c.row)
                         .arg(c.name.toHtmlEscaped())
                         .arg(c.column)
                         .arg(year)
                         .arg(figureText(c.mine.orZero(), c.decimals))
                         .arg(otherYear)
                         .arg(figureText(c.theirs.orZero(), c.decimals))
                         .arg(signedFigure(c.difference, c.decimals));
    // The per cent change appears with one decimal only when the cell has one; otherwise the
    // sentence just ends.
    figure += c.percent ? QStringLiteral(" (%1 %).").arg(signedFigure(*c.percent, 1)) : QStringLiteral(".");
    sL_figure->setText(figure);
    QStringList notices;
    // When the figure is not built from substance records, only this one notice is given, and the
    // tree is still filled from e.sites.
    if (!e.explained) {
        notices << QStringLiteral("Эта графа не складывается из записей веществ (например, количество источников): "
                                  "объяснить ее изменение по веществам нельзя.");
    } else {
        // Each year is checked on its own, so a form edited by hand in both years gives two
        // notices.
        for (const auto &[differs, y, sum, shownFigure] :
             {std::tuple{e.mineDiffers(), year, e.mineSum, c.mine.orZero()},
              std::tuple{e.theirsDiffers(), otherYear, e.theirsSum, c.theirs.orZero()}})
            if (differs)
                notices << QStringLiteral("В %1 году записи веществ дают %2, а в форме %3: форма исправлена вручную или "
                                          "вещества изменены после заполнения формы.")
                               .arg(y)
                               .arg(figureText(sum, c.decimals), figureText(shownFigure, c.decimals));
        // The figures the nitrogen-oxide rule changes.
        const bool noInRows = (c.table == 1 && QList<int>{101, 103, 106, 109}.contains(c.row)) || c.table == 3
                              || (c.table == 5 && c.row == 504);
        // Example: rule 0 in both years gives two factor notices but no notice of differing rules;
        // rules 0 and 1 give one factor notice and the differing-rules notice.
        for (const auto &[rule, y] : {std::pair{e.rule, year}, std::pair{e.otherRule, otherYear}})
            if (noInRows && rule == 0)
                notices << QStringLiteral("В %1 году оксид азота (код 304) учтен с коэффициентом пересчета 1,53.").arg(y);
        if (noInRows && e.rule != e.otherRule)
            notices << QStringLiteral("Годы рассчитаны по разным правилам учета оксида азота: цифра различается и по этой "
                                      "причине.");
    }
    sL_notices->setText(notices.join(QLatin1Char('\n')));
    sL_notices->setVisible(!notices.isEmpty());

    sT_groups->clear();
    sT_groups->setHeaderLabels({QStringLiteral("Промплощадка / источник / вещество"), QStringLiteral("Код"),
                                QString::number(year), QString::number(otherYear), QStringLiteral("Разница"),
                                QStringLiteral("Примечание")});
    // Each site is expanded as it is added, so its sources show at once.
    for (const ChangeGroup &site : e.sites)
        addGroup(nullptr, site, 0, ChangeGroup::Both)->setExpanded(true);
    // The source that changed the figure most shows its substances at once.
    if (sT_groups->topLevelItemCount() > 0 && sT_groups->topLevelItem(0)->childCount() > 0)
        sT_groups->topLevelItem(0)->child(0)->setExpanded(true);
    sT_groups->setColumnWidth(CodeColumn, 60);
    for (int col : {MineColumn, TheirsColumn, DifferenceColumn})
        sT_groups->setColumnWidth(col, 110);
    sT_groups->setColumnWidth(NoteColumn, 150);
    // The first site becomes current and the tree takes the focus, so the arrow keys the hint
    // mentions work without a click.
    if (sT_groups->topLevelItemCount() > 0) {
        sT_groups->setCurrentItem(sT_groups->topLevelItem(0));
        sT_groups->setFocus();
    }
}

} // namespace kal
