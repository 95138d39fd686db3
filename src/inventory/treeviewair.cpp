/*
 * Builds and searches the tree of a year's sites and their sources. Each node stores its kind
 * under Qt::UserRole and its key under the next role; setNodeData writes them and nodeData reads
 * them back, and the find methods use them to locate nodes by key. buildTree clears the tree and
 * fills it from the OBJECTSNV and POLLUTERS tables, one query per site, then expands every node.
 */
#include "treeviewair.h"
#include "store/sql.h"

namespace kal {

TsTreeViewAir::TsTreeViewAir(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("sTree"));
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

NodeData TsTreeViewAir::nodeData(const QTreeWidgetItem *item)
{
    // A null item gives the default NodeData, with kind and id both -1.
    if (!item)
        return {};
    return {item->data(0, Qt::UserRole).toInt(), item->data(0, Qt::UserRole + 1).toInt()};
}

void TsTreeViewAir::setNodeData(QTreeWidgetItem *item, NodeData d)
{
    item->setData(0, Qt::UserRole, d.kind);
    item->setData(0, Qt::UserRole + 1, d.id);
}

QTreeWidgetItem *TsTreeViewAir::addSiteNode(const QString &name, int id)
{
    auto *item = new QTreeWidgetItem(this, {name});
    setNodeData(item, {SiteNode, id});
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    return item;
}

QTreeWidgetItem *TsTreeViewAir::addSourceNode(QTreeWidgetItem *site, const QString &name, int id)
{
    auto *item = new QTreeWidgetItem(site, {name});
    setNodeData(item, {SourceNode, id});
    item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
    return item;
}

void TsTreeViewAir::buildTree(const QSqlDatabase &db, int idYear, bool sitesInKeyOrder)
{
    clearTree();
    QSqlQuery sites = execSql(db, QStringLiteral("select \"_ID_OBJECTNV\", NAME from OBJECTSNV where ID_YEAR = ?%1")
                                      .arg(sitesInKeyOrder ? QStringLiteral(" order by \"_ID_OBJECTNV\"") : QString()),
                              {idYear});
    // The site query is read to the end before any source query runs.
    QList<QPair<int, QString>> list;
    while (nextRow(sites))
        list.append({sites.value(0).toInt(), sites.value(1).toString()});
    for (const auto &[id, name] : list) {
        QTreeWidgetItem *site = addSiteNode(name, id);
        QSqlQuery sources = execSql(
            db, QStringLiteral("select \"_ID_POLLUTER\", NAME from POLLUTERS where ID_OBJECTNV = ? order by \"_ID_POLLUTER\""),
            {id});
        while (nextRow(sources))
            addSourceNode(site, sources.value(1).toString(), sources.value(0).toInt());
    }
    expandAll();
}

void TsTreeViewAir::clearTree() { clear(); }

QTreeWidgetItem *TsTreeViewAir::findSite(int id) const
{
    // Only top-level nodes are checked, by key alone, and the first match wins.
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (nodeData(topLevelItem(i)).id == id)
            return topLevelItem(i);
    return nullptr;
}

QTreeWidgetItem *TsTreeViewAir::findSource(int id) const
{
    // Only second-level nodes are searched, so sources of earlier sites are found first.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *site = topLevelItem(i);
        for (int k = 0; k < site->childCount(); ++k)
            if (nodeData(site->child(k)).id == id)
                return site->child(k);
    }
    return nullptr;
}

QTreeWidgetItem *TsTreeViewAir::firstSource() const
{
    // Sites without sources are passed over; an empty tree, or one with no sources, gives nullptr.
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->childCount() > 0)
            return topLevelItem(i)->child(0);
    return nullptr;
}

} // namespace kal
