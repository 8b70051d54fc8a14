#pragma once

#include "AboutDialog.h"
#include "ExportDialog.h"
#include "MainUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

// Readable test failures for texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tavrin::ui::test {

// The tree as shown: one line per item, two spaces per level, and "+" before
// every item with children that is not expanded.
inline QStringList TreeItemLines(const QTreeView& tree)
{
    QStringList lines;
    std::vector<std::pair<QModelIndex, int>> pending{{QModelIndex(), -1}};
    while (!pending.empty()) {
        const auto [parent, depth] = pending.back();
        pending.pop_back();
        if (parent.isValid()) {
            const bool folded = tree.model()->hasChildren(parent) && !tree.isExpanded(parent);
            lines << QString(depth * 2, QLatin1Char(' ')) + (folded ? QStringLiteral("+") : QString()) +
                         parent.data().toString();
        }
        for (int row = tree.model()->rowCount(parent) - 1; row >= 0; --row)
            pending.emplace_back(tree.model()->index(row, 0, parent), depth + 1);
    }
    return lines;
}

// `path` with the host's separators, as the program shows paths ("C:\\x\\y"
// on Windows); `path` may name a folder with its trailing "/".
inline QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// A fresh folder for one test, removed afterwards. Its paths are given with
// the host's separators, as the program shows them.
class TempFolder {
public:
    TempFolder() { EXPECT_TRUE(dir_.isValid()); }

    QString Path(const QString& name = {}) const { return Native(name.isEmpty() ? dir_.path() : dir_.filePath(name)); }

    QString Write(const QString& name, std::string_view bytes) const
    {
        const QString path = Path(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }

private:
    QTemporaryDir dir_;
};

// Runs `act` on the modal widget (dialog or message box) as soon as one is
// open: schedule it, then open the modal widget.
inline void WhenModalOpens(std::function<void(QWidget*)> act)
{
    auto* poll = new QTimer;
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    QObject::connect(poll, &QTimer::timeout, [poll, elapsed, act = std::move(act)] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            act(modal);
            // An answer that did not close it would leave the test hanging.
            if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->isVisible()) {
                ADD_FAILURE() << "the modal window is still open";
                dialog->done(QDialog::Rejected);
            }
        } else if (elapsed->elapsed() > 10000) {
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "no modal widget opened";
        }
    });
    poll->start(5);
}

// The main window with the about dialog, as the program starts them, and
// with the file dialog and the message boxes replaced by recorders.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TForm1>();
        form->AboutForm = new TAboutForm(form.get());
        form->ChooseFile = [this] {
            ++dialogsShown;
            if (chosenFiles.empty())
                return QString();
            const QString path = chosenFiles.front();
            chosenFiles.pop_front();
            return path;
        };
        // The real export dialog, answered by answerExport without blocking.
        form->ChooseExport = [this](ExportChoice& choice) {
            TExportDialog dialog(choice, form.get());
            dialog.ChooseFolder = [this] { return form->ChooseFolder ? form->ChooseFolder() : QString(); };
            dialog.show();
            if (answerExport)
                answerExport(dialog);
            if (dialog.isVisible()) {
                ADD_FAILURE() << "the export dialog is still open";
                dialog.reject();
            }
            if (dialog.result() != QDialog::Accepted)
                return false;
            choice = dialog.Choice();
            return true;
        };
        answerExport = [](TExportDialog& dialog) { ExportToChosenFolder(dialog); };
        form->ShowMessage = [this](const QString& text) { messages << text; };
        form->ShowError = [this](const QString& message) { errors << message; };
        form->show();
    }

    // Presses "load XML File" with `path` chosen in the dialog.
    void Load(const QString& path)
    {
        chosenFiles.push_back(path);
        form->ButtonLoad->click();
    }

    // What most tests do in the export dialog: the folders of an earlier
    // export taken off the list, the one ChooseFolder gives added, and
    // "Export" pressed, verify as the dialog has it.
    static void ExportToChosenFolder(TExportDialog& dialog)
    {
        while (dialog.ListFolders->count() > 0) {
            dialog.ListFolders->setCurrentRow(0);
            dialog.ButtonRemove->click();
        }
        dialog.ButtonAdd->click();
        dialog.ButtonExport->click();
    }

    std::unique_ptr<TForm1> form;
    // Answers the export dialog, which is open; it must close it.
    std::function<void(TExportDialog&)> answerExport;
    std::deque<QString> chosenFiles; // what the dialog answers; empty: cancel
    int dialogsShown = 0;
    QStringList messages;
    QStringList errors;
};

} // namespace tavrin::ui::test
