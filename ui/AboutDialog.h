#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QUrl;

namespace tavrin::ui {

// The about dialog: who wrote the program, a donation button and the support
// address. Created hidden; shown without being modal over the centre of the
// main window each time it becomes visible, the first time included; "OK",
// Return, Escape and the close box only hide it.
class TAboutForm : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 449;
    static constexpr int kHeight = 297;

    // `mainForm` is the window it is centred over and owned by.
    explicit TAboutForm(QWidget* mainForm);

    // Where the dialog goes over a main window whose outer left and top and
    // whose content size are given.
    static QPoint CentredPosition(const QPoint& mainTopLeft, const QSize& mainSize);

    // What move() is given so that the frame's top left lands on `wanted`.
    // `ownFrame` is the offset of the dialog's content from its frame's top
    // left, null while the window has no frame yet (never shown): a position
    // is then taken for the content's and the frame added above and left of
    // it, so the content goes below and right of `wanted` by `mainFrame`, the
    // main window's offset (the same kind of frame).
    static QPoint MovePosition(const QPoint& wanted, const QPoint& ownFrame, const QPoint& mainFrame);

    // Hands a web address to the desktop; replaceable so that tests open
    // nothing.
    std::function<void(const QUrl&)> OpenUrl;

    QWidget* Panel1;
    QLabel* Label7;
    QLabel* Image2;
    QPushButton* BitBtn1;
    QLabel* StaticText2;
    QLabel* StaticText3;
    QLabel* StaticText4;
    QLabel* LabelVersion; // the program's version, beside OK
    QPushButton* ButtonClose;

    void BitBtn1Click();
    void ButtonCloseClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tavrin::ui
