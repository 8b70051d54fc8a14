// The tree view over a document: which items it shows and where, how deep it
// expands, and how it answers the mouse and the keyboard.

#include "UiTestSupport.h"

#include "XmlTreeModel.h"

#include <QAbstractItemModelTester>
#include <QFontMetrics>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <cstdlib>
#include <string>
#include <vector>

namespace tavrin::ui::test {
namespace {

// The document is returned as shared and const: a test can keep its own pointer and compare the
// model's nodes with the document's after handing it to the tree.
std::shared_ptr<const XmlDoc> Parse(std::string_view xml)
{
    auto doc = std::make_shared<XmlDoc>();
    doc->LoadFromBytes(xml, "test.xml");
    return doc;
}

// Goes down through row 0 `depth` times from the first top-level item, so depth 0 is that item
// itself. The loop stops at an invalid index because index(0, 0) under an invalid parent is the
// top-level item again, which would pass for a deep one.
QModelIndex FirstChildChain(const QAbstractItemModel& model, int depth)
{
    QModelIndex index = model.index(0, 0);
    for (int level = 0; level < depth && index.isValid(); ++level)
        index = model.index(0, 0, index);
    return index;
}

// The order inside r matters: x, text, comment, CDATA, e and y are rows 0 to 5, and
// IndexesLeadBackToTheirNodes relies on y being row 5.
constexpr std::string_view kMixedXml = "<!-- before --><?before data?>"
                                       "<!DOCTYPE r [<!ENTITY e '<b>in entity</b>'>]>"
                                       "<r a='1'><x/>text<!--c--><![CDATA[cd]]>&e;<y><z/></y></r>"
                                       "<!-- after --><?after data?>";

// Lines in the form TreeItemLines gives: two spaces per level, then the item's text, whose
// trailing spaces count. What stands before the root element is absent, what follows it comes at
// the root's own level, and the entity reference e is an item with its content below it.
const QStringList kMixedItems = {
    "r   (a = \"1\") ",
    "  x = ",
    "  #text = text",
    "  #comment = c",
    "  #cdata-section = cd",
    "  e = ",
    "    b = ",
    "      #text = in entity",
    "  y = ",
    "    z = ",
    "#comment =  after ",
    "after = data",
};

TEST(XmlTreeView, ShowsTheDocumentFromItsRootElementOnEveryItemExpanded)
{
    XmlTreeView tree;
    // Attached before the first fill so that it sees each replacement of the document. Declared
    // after the tree, it is destroyed first, while the model still exists.
    QAbstractItemModelTester tester(&tree.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    FillTreeView(tree, Parse(kMixedXml));
    tree.ExpandAllItems();
    EXPECT_EQ(TreeItemLines(tree), kMixedItems);

    // Replacing the document replaces every item.
    FillTreeView(tree, Parse("<only/>"));
    tree.ExpandAllItems();
    EXPECT_EQ(TreeItemLines(tree), QStringList{"only = "});

    // A null document is accepted and leaves the model without rows.
    FillTreeView(tree, nullptr);
    EXPECT_EQ(tree.model()->rowCount(), 0);
}

TEST(XmlTreeView, IndexesLeadBackToTheirNodes)
{
    XmlTreeView tree;
    const auto doc = Parse(kMixedXml);
    FillTreeView(tree, doc);
    const XmlTreeModel& model = tree.Model();

    const QModelIndex root = model.index(0, 0);
    EXPECT_EQ(model.NodeAt(root), doc->DocumentElement());
    EXPECT_EQ(model.Depth(root), 0);
    const QModelIndex y = model.index(5, 0, root);
    EXPECT_EQ(model.NodeAt(y).Name(), "y");
    EXPECT_EQ(model.Depth(model.index(0, 0, y)), 2);
    EXPECT_EQ(model.parent(model.index(0, 0, y)), y);
    // The count covers the deepest path, not the depth number of its last item: #text below b has
    // depth 3, which makes four levels.
    EXPECT_EQ(model.LevelCount(), 4); // r, e, b, #text
    // Row 6 is one past the last child of r, and column 1 one past the only column; both must give
    // an invalid index instead of one that points nowhere.
    EXPECT_FALSE(model.index(6, 0, root).isValid());
    EXPECT_FALSE(model.index(0, 1, root).isValid());
    EXPECT_FALSE(model.NodeAt(QModelIndex()));
}

TEST(XmlTreeView, DeepDocumentExpandsDownToTheLevelLimitWithoutCrashing)
{
    // 500 elements more than the view may show, so the limit is what stops the expansion and not
    // the end of the document.
    const int levels = XmlTreeView::kMaxExpandedLevels + 500;
    std::string xml;
    for (int i = 0; i < levels; ++i)
        xml += "<a>";
    xml += "end";
    for (int i = 0; i < levels; ++i)
        xml += "</a>";

    XmlTreeView tree;
    tree.resize(400, 300);
    tree.show();
    FillTreeView(tree, Parse(xml));
    tree.ExpandAllItems();
    QApplication::processEvents();

    // Depths count from 0. With a limit of 3, depths 0, 1 and 2 would be shown: 0 and 1 expanded,
    // 2 visible but folded. So the parent of the last shown item must be expanded and that item
    // must not.
    const int lastShownLevel = XmlTreeView::kMaxExpandedLevels - 1;
    EXPECT_TRUE(tree.isExpanded(FirstChildChain(tree.Model(), lastShownLevel - 1)));
    const QModelIndex folded = FirstChildChain(tree.Model(), lastShownLevel);
    ASSERT_TRUE(folded.isValid());
    EXPECT_FALSE(tree.isExpanded(folded));

    // Neither a click on its expand button nor "*" on a subtree goes deeper.
    tree.expand(folded);
    EXPECT_FALSE(tree.isExpanded(folded));
    // Starting ten levels above the last shown one, the subtree that "*" expands reaches across
    // the limit.
    tree.setCurrentIndex(FirstChildChain(tree.Model(), lastShownLevel - 10));
    QTest::keyClick(&tree, Qt::Key_Asterisk);
    QApplication::processEvents();
    EXPECT_FALSE(tree.isExpanded(folded));
    EXPECT_TRUE(tree.isExpanded(FirstChildChain(tree.Model(), lastShownLevel - 1)));

    tree.scrollToBottom(); // lays out and paints the deepest rows
    QApplication::processEvents();
}

TEST(XmlTreeView, RowsAreALinePlusTwoPixelsRoundedUpToEven)
{
    for (int pixels : {9, 10, 11, 13, 16, 17, 20, 25}) {
        QFont font;
        font.setPixelSize(pixels);
        const int line = QFontMetrics(font).height();
        const int row = TreeRowHeight(font);
        SCOPED_TRACE(testing::Message() << pixels << " px, line " << line);
        EXPECT_EQ(row % 2, 0);
        // Together with the check for an even number only one of the two can hold: a line of 16
        // gives 18, a line of 15 also gives 18 (15 + 3).
        EXPECT_TRUE(row == line + 2 || row == line + 3);
    }

    XmlTreeView tree;
    QFont font = tree.font();
    font.setPixelSize(16);
    tree.setFont(font);
    tree.resize(400, 300);
    tree.show();
    FillTreeView(tree, Parse("<r><a/><b/></r>"));
    tree.ExpandAllItems();
    QApplication::processEvents();
    // The helper alone proves nothing about the view, so a laid-out row is measured against it
    // too.
    const QModelIndex a = tree.model()->index(0, 0, tree.model()->index(0, 0));
    EXPECT_EQ(tree.visualRect(a).height(), TreeRowHeight(font));
}

TEST(XmlTreeView, LongItemsGetAHorizontalScrollBar)
{
    XmlTreeView tree;
    tree.resize(300, 200);
    tree.show();
    std::string xml = "<r>";
    // Far more rows than fit into 200 pixels of height, so the long item, row 200 after the short
    // rows 0 to 199, starts out of sight.
    for (int i = 0; i < 200; ++i)
        xml += "<short/>";
    xml += "<long value='" + std::string(300, 'w') + "'/></r>";
    FillTreeView(tree, Parse(xml));
    tree.ExpandAllItems();
    QApplication::processEvents();

    tree.scrollToBottom(); // the long item is only at the end
    QApplication::processEvents();
    const QModelIndex longItem = tree.model()->index(200, 0, tree.model()->index(0, 0));
    const int textWidth = tree.fontMetrics().horizontalAdvance(longItem.data().toString());
    EXPECT_GE(tree.columnWidth(0), textWidth);
    // The scroll bar may only appear with a later layout event, hence the wait instead of a direct
    // check.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree.horizontalScrollBar()->isVisible(); }, 2000));
    EXPECT_GT(tree.horizontalScrollBar()->maximum(), 0);
}

TEST(XmlTreeView, ToolTipShowsTheWholeTextOfAnItemCutOffByTheEdge)
{
    XmlTreeView tree;
    tree.resize(300, 200);
    tree.show();
    const std::string longValue(200, 'w');
    FillTreeView(tree, Parse("<r><s/><long value='" + longValue + "'/></r>"));
    tree.ExpandAllItems();
    QApplication::processEvents();

    // Sends the tooltip event itself, 4 pixels inside the item's corner, so no real mouse or hover
    // delay is needed. An empty string means no tip is showing.
    const auto tipAt = [&](const QModelIndex& index) {
        const QPoint at = tree.visualRect(index).topLeft() + QPoint(4, 4);
        QHelpEvent help(QEvent::ToolTip, at, tree.viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree.viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const QModelIndex root = tree.model()->index(0, 0);
    // Tips belong to the application, not to this tree: one left over would be read as this test's
    // result. For the same reason the item without a tip is asked first.
    ASSERT_FALSE(QToolTip::isVisible());
    EXPECT_EQ(tipAt(tree.model()->index(0, 0, root)), QString()); // fully in sight: no tip
    EXPECT_EQ(tipAt(tree.model()->index(1, 0, root)),
              QString::fromStdString("long   (value = \"" + longValue + "\") "));
    QToolTip::hideText();
}

// Colours equal but for the style's shading.
bool Near(const QColor& a, const QColor& b)
{
    // Each channel may differ by up to 6: 100 and 106 are near, 100 and 107 are not.
    return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 && std::abs(a.blue() - b.blue()) <= 6;
}

// The tree inside the main window, where focus can move elsewhere.
using TreeViewInWindowTest = MainWindowTest;

TEST_F(TreeViewInWindowTest, RightClickSelectsAndSelectionHidesWithoutFocus)
{
    TempFolder folder;
    form->ButtonSmallBig->click(); // large: the tree is in sight
    Load(folder.Write("p.xml", "<r><a/><b/><c/></r>"));
    ASSERT_TRUE(errors.isEmpty());
    form->activateWindow();
    // Only an active window gives its widgets keyboard focus; without this the focus checks below
    // would fail for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    XmlTreeView* tree = form->TreeView1;
    const QModelIndex b = tree->model()->index(1, 0, tree->model()->index(0, 0));
    const QRect rect = tree->visualRect(b);
    QTest::mouseClick(tree->viewport(), Qt::RightButton, Qt::NoModifier, rect.center());
    EXPECT_EQ(tree->currentIndex(), b);
    EXPECT_TRUE(tree->selectionModel()->isSelected(b));

    // The selected row's background, sampled inside the item left of its text end.
    const auto background = [&] {
        // The repaint after a focus change has to be handled before the picture is taken.
        QApplication::processEvents();
        const QImage image = tree->viewport()->grab().toImage();
        return image.pixelColor(rect.left() + 2, rect.center().y());
    };
    tree->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(tree->hasFocus());
    EXPECT_TRUE(Near(background(), tree->palette().color(QPalette::Active, QPalette::Highlight)));

    form->ButtonLoad->setFocus();
    QApplication::processEvents();
    ASSERT_FALSE(tree->hasFocus());
    // Compared exactly, unlike the highlight: without focus the row must look like plain
    // background.
    EXPECT_EQ(background(), tree->palette().color(QPalette::Base));
    EXPECT_TRUE(tree->selectionModel()->isSelected(b)); // hidden, not lost
}

} // namespace
} // namespace tavrin::ui::test
