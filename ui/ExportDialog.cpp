/*
 * Collects destination folders and two options for an export and hands them back as one
 * ExportChoice. The list widget itself is the state: AddFolder puts folders in, the Remove button
 * takes them out, and Choice reads the rows when asked. Refusals go through ShowProblem into one
 * red label, and UpdateButtons fits the Remove and Export buttons to the list after a change.
 * ChooseFolder has to be set by the owner; without it a click on Add counts as a cancelled choice.
 */
#include "ExportDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

// Folder names as the system compares them.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
constexpr Qt::CaseSensitivity kFolderCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kFolderCase = Qt::CaseSensitive;
#endif

// One spelling per folder: links and ".." resolved where the folder is
// there, its absolute clean path where it is not made yet.
QString FolderKey(const QString& folder)
{
    const QFileInfo info(folder);
    const QString real = info.canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : real;
}

} // namespace

TExportDialog::TExportDialog(const ExportChoice& start, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Export copy"));
    setSizeGripEnabled(true);

    auto* listLabel = new QLabel(QStringLiteral("&Destination folders:"), this);
    ListFolders = new QListWidget(this);
    ListFolders->setSelectionMode(QAbstractItemView::SingleSelection);
    ListFolders->setToolTip(QStringLiteral("Each folder gets its own copy of the project, made in one pass over the "
                                           "card; put them on different drives"));
    listLabel->setBuddy(ListFolders);
    ButtonAdd = new QPushButton(QStringLiteral("&Add..."), this);
    ButtonAdd->setToolTip(QStringLiteral("Choose one more folder to copy the project into"));
    ButtonRemove = new QPushButton(QStringLiteral("&Remove"), this);
    ButtonRemove->setToolTip(QStringLiteral("Take the selected folder off the list"));

    CheckVerify = new QCheckBox(QStringLiteral("&Verify copies from the disk"), this);
    CheckVerify->setToolTip(QStringLiteral(
        "Once copied, every copy and the card are read back from the disk, past the system's cache, and compared. "
        "Only a verified export can be called safe to erase."));
    CheckRepairHeaders = new QCheckBox(QStringLiteral("Re&pair unfinished WAV headers"), this);
    CheckRepairHeaders->setToolTip(
        QStringLiteral("The copies of recordings cut short (their header says there is no audio) are written with "
                       "the sizes of the audio they hold; the project's own files are not changed"));

    LabelProblem = new QLabel(this);
    LabelProblem->setWordWrap(true);
    LabelProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelProblem->setStyleSheet(QStringLiteral("QLabel { color: #a00000; }"));
    LabelProblem->hide();

    auto* box = new QDialogButtonBox(this);
    ButtonExport = box->addButton(QStringLiteral("&Export"), QDialogButtonBox::AcceptRole);
    ButtonCancel = box->addButton(QDialogButtonBox::Cancel);
    ButtonExport->setDefault(true);

    auto* side = new QVBoxLayout;
    side->addWidget(ButtonAdd);
    side->addWidget(ButtonRemove);
    side->addStretch();
    auto* folders = new QHBoxLayout;
    folders->addWidget(ListFolders, 1);
    folders->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(listLabel);
    layout->addLayout(folders, 1);
    layout->addWidget(CheckVerify);
    layout->addWidget(CheckRepairHeaders);
    layout->addWidget(LabelProblem);
    layout->addWidget(box);
    resize(560, 320);

    setTabOrder(ListFolders, ButtonAdd);
    setTabOrder(ButtonAdd, ButtonRemove);
    setTabOrder(ButtonRemove, CheckVerify);
    setTabOrder(CheckVerify, CheckRepairHeaders);
    setTabOrder(CheckRepairHeaders, ButtonExport);
    setTabOrder(ButtonExport, ButtonCancel);

    // Going through AddFolder drops a folder that `start` names twice. The row signal is connected
    // only further down, so the button states come from AddFolder itself and from the
    // UpdateButtons call that ends the constructor.
    for (const QString& folder : start.folders)
        AddFolder(folder);
    CheckVerify->setChecked(start.verify);
    CheckRepairHeaders->setChecked(start.repairHeaders);

    connect(ButtonAdd, &QPushButton::clicked, this, [this] {
        const QString folder = ChooseFolder ? ChooseFolder() : QString();
        if (!folder.isEmpty())
            AddFolder(folder);
        ListFolders->setFocus();
    });
    connect(ButtonRemove, &QPushButton::clicked, this, [this] {
        // Deleting the item takes it out of the list. The old message is cleared before
        // UpdateButtons runs, because that call puts up the "add a folder" hint once the list is
        // empty, and clearing afterwards would wipe it.
        delete ListFolders->currentItem();
        ShowProblem({});
        UpdateButtons();
    });
    connect(ListFolders, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    connect(box, &QDialogButtonBox::accepted, this, &TExportDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &TExportDialog::reject);
    UpdateButtons();
}

QString TExportDialog::NoFolderText()
{
    return QStringLiteral("Add at least one folder to export to.");
}

QString TExportDialog::DuplicateText(const QString& folder)
{
    return QStringLiteral("%1 is in the list already.").arg(folder);
}

// Compares folders by FolderKey, not by the text shown. With neither folder on the disk,
// "/media/a/../b" becomes "/media/b" and is refused when that one is listed. The keys of the rows
// are worked out anew on each call, so a folder created in the meantime is compared by its real
// path.
bool TExportDialog::AddFolder(const QString& folder)
{
    const QString shown = QDir::toNativeSeparators(folder);
    const QString key = FolderKey(folder);
    for (int row = 0; row < ListFolders->count(); ++row) {
        if (FolderKey(ListFolders->item(row)->text()).compare(key, kFolderCase) == 0) {
            // Selecting the row already there points the user to the entry that clashes.
            ListFolders->setCurrentRow(row);
            ShowProblem(DuplicateText(shown));
            return false;
        }
    }
    ListFolders->addItem(shown);
    ListFolders->setCurrentRow(ListFolders->count() - 1);
    ShowProblem({});
    UpdateButtons();
    return true;
}

ExportChoice TExportDialog::Choice() const
{
    ExportChoice choice;
    for (int row = 0; row < ListFolders->count(); ++row)
        choice.folders << ListFolders->item(row)->text();
    choice.verify = CheckVerify->isChecked();
    choice.repairHeaders = CheckRepairHeaders->isChecked();
    return choice;
}

// The Export button is disabled while the list is empty; this check holds for a direct call of
// accept() as well.
void TExportDialog::accept()
{
    if (ListFolders->count() == 0) {
        ShowProblem(NoFolderText());
        return;
    }
    QDialog::accept();
}

void TExportDialog::ShowProblem(const QString& text)
{
    LabelProblem->setText(text);
    // An empty text hides the label, so ShowProblem({}) is how a message is taken back.
    LabelProblem->setVisible(!text.isEmpty());
}

void TExportDialog::UpdateButtons()
{
    ButtonRemove->setEnabled(ListFolders->currentItem() != nullptr);
    ButtonExport->setEnabled(ListFolders->count() > 0);
    // The hint appears only while no other message is on screen, so it does not overwrite a
    // refusal. Before the dialog is shown isVisible() is false, so an empty start list gets the
    // hint straight from the constructor.
    if (ListFolders->count() == 0 && !LabelProblem->isVisible())
        ShowProblem(NoFolderText());
}

} // namespace tavrin::ui
