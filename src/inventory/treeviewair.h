#pragma once
#include <QSqlDatabase>
#include <QTreeWidget>

namespace kal {

// What a node of a sites and sources tree stands for.
struct NodeData {
    int kind = -1; // 0 = site, 5 = source
    int id = -1;   // _ID_OBJECTNV of a site, _ID_POLLUTER of a source
};

// A read-only tree of the year's sites with their sources.
class TsTreeViewAir : public QTreeWidget {
    Q_OBJECT
public:
    enum { SiteNode = 0, SourceNode = 5 };
    explicit TsTreeViewAir(QWidget *parent = nullptr);
    // Sites in key order (or as the database returns them), each with its sources in key order.
    void buildTree(const QSqlDatabase &db, int idYear, bool sitesInKeyOrder = true);
    void clearTree();
    static NodeData nodeData(const QTreeWidgetItem *item);
    static void setNodeData(QTreeWidgetItem *item, NodeData d);
    QTreeWidgetItem *addSiteNode(const QString &name, int id);
    QTreeWidgetItem *addSourceNode(QTreeWidgetItem *site, const QString &name, int id);
    QTreeWidgetItem *findSite(int id) const;
    // The first source node with the key, in tree order.
    QTreeWidgetItem *findSource(int id) const;
    QTreeWidgetItem *firstSource() const;
};

} // namespace kal
