#include "XmlTreeModel.h"

#include "TreeText.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>
#include <limits>

namespace tavrin::ui {

namespace {

constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

// The item text as one line: line breaks and tabs shown as spaces, so that a
// multi-line value does not spill over its row. The model keeps the text as
// it is.
QString OneLine(QString text)
{
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return text;
}

class TreeItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(TreeRowHeight(option.font));
        return size;
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (event->type() == QEvent::ToolTip && view) {
            // Only an item whose text is not fully in sight gets a tip.
            QRect textRect = option.rect;
            textRect.setWidth(sizeHint(option, index).width());
            if (view->viewport()->rect().contains(textRect)) {
                QToolTip::hideText();
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = OneLine(option->text);
        if (option->widget && !option->widget->hasFocus())
            option->state &= ~QStyle::State_Selected;
    }
};

// The application's style, except that branches are drawn with expand boxes
// and dotted connecting lines, and the selection does not spread over the
// branch area.
class TreeStyle : public QProxyStyle {
public:
    TreeStyle()
    {
        lines_ = QStyleFactory::create(QStringLiteral("Windows"));
        if (lines_)
            lines_->setParent(this);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_IndicatorBranch && lines_) {
            lines_->drawPrimitive(element, option, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ItemView_ShowDecorationSelected)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QStyle* lines_ = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------
// XmlTreeModel

XmlTreeModel::XmlTreeModel(QObject* parent) : QAbstractItemModel(parent)
{
    SetDocument(nullptr);
}

void XmlTreeModel::SetDocument(std::shared_ptr<const XmlDoc> doc)
{
    beginResetModel();
    doc_ = std::move(doc);

    const std::size_t slotCount = (doc_ ? doc_->NodeCount() : 0) + 1;
    const std::uint32_t root = static_cast<std::uint32_t>(slotCount - 1);
    parent_.assign(slotCount, kNoSlot);
    row_.assign(slotCount, 0);
    depth_.assign(slotCount, 0);
    levelCount_ = 0;
    childCount_.assign(slotCount, 0);
    childStart_.assign(slotCount, 0);
    children_.clear();

    if (doc_) {
        // One walk gives every item its parent and row; the children lists
        // are then laid out one after the other in children_.
        std::vector<std::uint32_t> ancestors; // of the current item, by depth
        ForEachTreeItem(*doc_, [&](XmlNode node, std::size_t depth) {
            ancestors.resize(depth);
            const std::uint32_t parent = depth == 0 ? root : ancestors[depth - 1];
            const std::uint32_t slot = node.Index();
            parent_[slot] = parent;
            row_[slot] = childCount_[parent]++;
            depth_[slot] = static_cast<std::uint32_t>(depth);
            levelCount_ = std::max(levelCount_, static_cast<int>(depth) + 1);
            ancestors.push_back(slot);
        });
        std::uint32_t start = 0;
        for (std::size_t s = 0; s < slotCount; ++s) {
            childStart_[s] = start;
            start += childCount_[s];
        }
        children_.resize(start);
        for (std::uint32_t s = 0; s < root; ++s) {
            if (parent_[s] != kNoSlot)
                children_[childStart_[parent_[s]] + row_[s]] = s;
        }
    }
    endResetModel();
}

std::uint32_t XmlTreeModel::Slot(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<std::uint32_t>(index.internalId()) : RootSlot();
}

XmlNode XmlTreeModel::NodeAt(const QModelIndex& index) const
{
    if (!index.isValid() || !doc_ || index.model() != this)
        return {};
    return XmlNode(doc_.get(), static_cast<std::uint32_t>(index.internalId()));
}

int XmlTreeModel::Depth(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<int>(depth_[Slot(index)]) : -1;
}

QModelIndex XmlTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    const std::uint32_t slot = Slot(parent);
    if (static_cast<std::uint32_t>(row) >= childCount_[slot])
        return {};
    return createIndex(row, 0, static_cast<quintptr>(children_[childStart_[slot] + row]));
}

QModelIndex XmlTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    const std::uint32_t parent = parent_[Slot(child)];
    if (parent == RootSlot() || parent == kNoSlot)
        return {};
    return createIndex(static_cast<int>(row_[parent]), 0, static_cast<quintptr>(parent));
}

int XmlTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return static_cast<int>(childCount_[Slot(parent)]);
}

int XmlTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool XmlTreeModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant XmlTreeModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const XmlNode node = NodeAt(index);
    if (!node)
        return {};
    try {
        thread_local std::string text;
        text.clear();
        AppendTreeItemText(node, text);
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    } catch (...) {
        return {}; // out of memory while painting: show the row empty
    }
}

Qt::ItemFlags XmlTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---------------------------------------------------------------------------
// XmlTreeView

int TreeRowHeight(const QFont& font)
{
    const int height = QFontMetrics(font).height() + 2;
    return height + (height % 2);
}

XmlTreeView::XmlTreeView(QWidget* parent) : QTreeView(parent), model_(new XmlTreeModel(this))
{
    auto* style = new TreeStyle;
    style->setParent(this);
    setStyle(style);
    setItemDelegate(new TreeItemDelegate(this));
    setModel(model_);

    setHeaderHidden(true);
    // One column as wide as the widest item seen so far, so that long items
    // get a horizontal scroll bar instead of being cut off. Only rows in
    // sight are measured: measuring all of a large document would take long.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    header()->setResizeContentsPrecision(0);
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setItemsExpandable(true);
    setIndentation(19);
    setAnimated(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    // Also when the user expands an item, by click or by "*" on a subtree.
    connect(this, &QTreeView::expanded, this, &XmlTreeView::KeepWithinLevelLimit);
    connect(this, &QTreeView::expanded, this, &XmlTreeView::FitColumnToRowsInSight);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { setColumnWidth(0, 0); });
}

void XmlTreeView::ExpandAllItems()
{
    // While a full layout is pending, expand() only records the item; the one
    // layout afterwards then places every item at once.
    scheduleDelayedItemsLayout();
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty()) {
        const QModelIndex parent = pending.back();
        pending.pop_back();
        const int rows = model_->rowCount(parent);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex child = model_->index(row, 0, parent);
            if (model_->hasChildren(child) && model_->Depth(child) + 1 < kMaxExpandedLevels) {
                expand(child);
                pending.push_back(child);
            }
        }
    }
    executeDelayedItemsLayout();
    FitColumnToRowsInSight();
}

void XmlTreeView::FitColumnToRowsInSight()
{
    if (fitting_)
        return;
    fitting_ = true;
    const int wanted = sizeHintForColumn(0);
    if (wanted > columnWidth(0))
        setColumnWidth(0, wanted);
    fitting_ = false;
}

void XmlTreeView::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    if (dy != 0)
        FitColumnToRowsInSight();
}

void XmlTreeView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    FitColumnToRowsInSight();
}

void XmlTreeView::KeepWithinLevelLimit(const QModelIndex& index)
{
    // Expanding an item brings its children, one level deeper, into sight.
    if (model_->Depth(index) + 1 >= kMaxExpandedLevels)
        collapse(index);
}

int XmlTreeView::RowHeight() const
{
    return TreeRowHeight(font());
}

void XmlTreeView::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    viewport()->update(); // the selection shows again
}

void XmlTreeView::focusOutEvent(QFocusEvent* event)
{
    QTreeView::focusOutEvent(event);
    viewport()->update(); // the selection hides
}

void FillTreeView(XmlTreeView& tree, std::shared_ptr<const XmlDoc> doc)
{
    tree.Model().SetDocument(std::move(doc));
}

} // namespace tavrin::ui
