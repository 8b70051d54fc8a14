#pragma once

// The tree view of a project document. The model reads the document
// directly: an item is a node, addressed by its node index, and an item's
// text is made only when the view asks for it. Filling and expanding a tree of
// a few hundred thousand items therefore costs a few flat arrays, not one
// object per item.

#include "XmlDoc.h"

#include <QAbstractItemModel>
#include <QTreeView>

#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin::ui {

class XmlTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    explicit XmlTreeModel(QObject* parent = nullptr);

    // Shows the items of `doc` (the document element, its following siblings
    // and everything below them), replacing what was shown. The model keeps
    // the document alive for as long as it shows it. Null: no items.
    void SetDocument(std::shared_ptr<const XmlDoc> doc);
    const std::shared_ptr<const XmlDoc>& Document() const { return doc_; }

    // The node an index stands for; a null node for an invalid index.
    XmlNode NodeAt(const QModelIndex& index) const;

    // The level of an item: 0 for the top-level items.
    int Depth(const QModelIndex& index) const;
    // One more than the deepest item's level; 0 without items.
    int LevelCount() const { return levelCount_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // Slot of the invisible root in the per-node arrays: one past the last node.
    std::uint32_t RootSlot() const { return static_cast<std::uint32_t>(parent_.size()) - 1; }
    std::uint32_t Slot(const QModelIndex& index) const;

    std::shared_ptr<const XmlDoc> doc_;
    // Per node index (plus the root slot): the parent's slot, the row below
    // the parent, and where the node's children start in children_.
    std::vector<std::uint32_t> parent_;
    std::vector<std::uint32_t> row_;
    std::vector<std::uint32_t> depth_;
    std::vector<std::uint32_t> childStart_;
    std::vector<std::uint32_t> childCount_;
    std::vector<std::uint32_t> children_;
    int levelCount_ = 0;
};

// TreeView1's kind: a read-only tree with expand buttons, connecting lines
// and root lines, tool tips for items not fully in sight, a selection hidden
// while the tree has no focus, right click selecting, and rows one text line
// plus two pixels high, rounded up to an even number.
class XmlTreeView : public QTreeView {
    Q_OBJECT

public:
    explicit XmlTreeView(QWidget* parent = nullptr);

    XmlTreeModel& Model() { return *model_; }
    const XmlTreeModel& Model() const { return *model_; }

    // The row height for the view's current font.
    int RowHeight() const;

    // Qt lays out expanded items by recursion, one call per level, so a tree
    // expanded thousands of levels deep would overflow the stack. Items on
    // this level and deeper are never expanded: that is far beyond any real
    // project, and a hostile file cannot crash the program.
    static constexpr int kMaxExpandedLevels = 1000;

    // Expands every item (down to the level limit).
    void ExpandAllItems();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void KeepWithinLevelLimit(const QModelIndex& index);
    // Widens the one column to the widest row in sight; it never narrows
    // while the same document is shown, so that it does not jump on scrolling.
    void FitColumnToRowsInSight();

    XmlTreeModel* model_;
    bool fitting_ = false;
};

// The row height of a tree in `font`: a line's height plus 2, rounded up to
// an even number.
int TreeRowHeight(const QFont& font);

// Replaces the tree's items by those of `doc`. The caller expands them.
void FillTreeView(XmlTreeView& tree, std::shared_ptr<const XmlDoc> doc);

} // namespace tavrin::ui
