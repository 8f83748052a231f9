/*
 * Builds the text of a dialog that shows either the version with the licence or the version with
 * the option list, and puts up the notice seen during shutdown. The constructor does nearly all of
 * the dialog's work: it fills the widgets of the chosen mode, hides those of the other, and keeps
 * a plain copy in text. printToConsole() writes that copy without showing anything, while
 * showOrPrint() runs the dialog. The shutdown window is separate: a static function creates and
 * places it, and it refuses to be closed by the user.
 */
#include "qt/utilitydialog.h"

#include "ui_helpmessagedialog.h"

#include "qt/TAVRIN.h"
#include "qt/TAVRINgui.h"
#include "qt/intro.h"
#include "qt/paymentrequestplus.h"

#include "base/args.h"
#include "base/clientversion.h"
#include "base/strformat.h"
#include "init/init.h"

#include <QCloseEvent>
#include <QLabel>
#include <QRegExp>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextTable>
#include <QVBoxLayout>

#include <cstdio>

// The mode is fixed here for the life of the dialog. Both branches must set text, because
// plainText() and printToConsole() read it and not the widgets.
HelpMessageDialog::HelpMessageDialog(QWidget* parent, bool about) : QDialog(parent), ui(new Ui::HelpMessageDialog)
{
    ui->setupUi(this);

    const QString version = tr("TAVRIN Core") + " " + tr("Version:") + " " +
                            QString::fromStdString(FormatFullVersion()) + " " + tr("(%1-bit)").arg(64);

    if (about) {
        setWindowTitle(tr("About %1").arg(tr("TAVRIN Core")));

        // Two copies are needed: licenseInfo goes into the plain text unchanged, licenseInfoHTML
        // is rewritten for the label.
        const QString licenseInfo = QString::fromStdString(LicenseInfo());
        QString licenseInfoHTML = licenseInfo;
        // Every text in angle brackets becomes a link to itself.
        QRegExp uri("<(.*)>", Qt::CaseSensitive, QRegExp::RegExp2);
        // Minimal matching ends each match at the nearest closing bracket. With "<a> or <b>" a
        // greedy pattern would take "a> or <b" as one link instead of making two.
        uri.setMinimal(true);
        licenseInfoHTML.replace(uri, "<a href=\"\\1\"><font>\\1</font></a>");
        // Line breaks are converted after the links. The other way round, the inserted "<br>" tags
        // would match the bracket pattern and become links themselves.
        licenseInfoHTML.replace("\n", "<br>");

        ui->aboutMessage->setTextFormat(Qt::RichText);
        ui->scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        text = version + "\n" + licenseInfo;
        ui->aboutMessage->setText(version + "<br><br>" + licenseInfoHTML);
        ui->aboutMessage->setWordWrap(true);
        ui->helpMessage->setVisible(false);
    } else {
        setWindowTitle(tr("Command-Line Options"));
        const QString header = tr("Usage:") + "\n" + "  TAVRIN-qt [" + tr("Command-Line Options") +
                               "]                     " + "\n";
        // This cursor writes straight into the widget's document. The text goes in piece by piece,
        // because the options below are laid out as tables and not as one string.
        QTextCursor cursor(ui->helpMessage->document());
        cursor.insertText(version);
        cursor.insertBlock();
        cursor.insertText(header);
        cursor.insertBlock();

        std::string strUsage = HelpMessage(HMM_GUI);
        const bool showDebug = GetBoolArg("-help-debug", false);
        strUsage += HelpMessageGroup(tr("UI Options:").toStdString());
        // Options for debugging are listed only with -help-debug. Their texts are not passed
        // through tr(), unlike those of the other options here.
        if (showDebug) {
            strUsage += HelpMessageOpt("-allowselfsignedrootcertificates",
                                       strprintf("Allow self signed root certificates (default: %u)",
                                                 DEFAULT_SELFSIGNED_ROOTCERTS));
        }
        strUsage += HelpMessageOpt(
            "-choosedatadir",
            strprintf(tr("Choose data directory on startup (default: %u)").toStdString(), DEFAULT_CHOOSE_DATADIR));
        strUsage += HelpMessageOpt(
            "-lang=<lang>", tr("Set language, for example \"de_DE\" (default: system locale)").toStdString());
        strUsage += HelpMessageOpt("-min", tr("Start minimized").toStdString());
        strUsage += HelpMessageOpt(
            "-rootcertificates=<file>",
            tr("Set SSL root certificates for payment request (default: -system-)").toStdString());
        strUsage += HelpMessageOpt(
            "-splash",
            strprintf(tr("Show splash screen on startup (default: %u)").toStdString(), DEFAULT_SPLASHSCREEN));
        strUsage += HelpMessageOpt("-resetguisettings", tr("Reset all settings changed in the GUI").toStdString());
        if (showDebug) {
            strUsage += HelpMessageOpt(
                "-uiplatform",
                strprintf("Select platform to customize UI for (one of windows, macosx, other; default: %s)",
                          TAVRINGUI::DEFAULT_UIPLATFORM));
        }
        const QString coreOptions = QString::fromStdString(strUsage);
        // The plain text keeps the line layout of the option list; the tables below exist only in
        // the widget.
        text = version + "\n" + header + "\n" + coreOptions;

        QTextTableFormat tf;
        tf.setBorderStyle(QTextFrameFormat::BorderStyle_None);
        tf.setCellPadding(2);
        QVector<QTextLength> widths;
        // Fixed shares of the width, 35 and 65 percent, keep the columns of the separate tables in
        // line from group to group.
        widths << QTextLength(QTextLength::PercentageLength, 35);
        widths << QTextLength(QTextLength::PercentageLength, 65);
        tf.setColumnWidthConstraints(widths);

        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);

        // The layout is read back from the indentation. Two spaces and a dash start an option,
        // three spaces continue its description, and other text is a group heading; empty lines
        // are dropped. So "  -min" opens a row and a line indented further fills its second cell.
        // A change to the indentation of the help text must be matched here.
        for (const QString& line : coreOptions.split("\n")) {
            if (line.startsWith("  -")) {
                // Needs a current table, so a heading has to come before the first option. The
                // option gets a new row, its name goes into the first cell, and the cursor is left
                // in the second one for the description lines that follow.
                cursor.currentTable()->appendRows(1);
                cursor.movePosition(QTextCursor::PreviousCell);
                cursor.movePosition(QTextCursor::NextRow);
                cursor.insertText(line.trimmed());
                cursor.movePosition(QTextCursor::NextCell);
            } else if (line.startsWith("   ")) {
                // The added space keeps words apart when a description runs over several lines, as
                // they are joined in one cell.
                cursor.insertText(line.trimmed() + ' ');
            } else if (line.size() > 0) {
                // A group heading, then a new table for its options.
                if (cursor.currentTable()) cursor.currentTable()->appendRows(1);
                cursor.movePosition(QTextCursor::Down);
                cursor.insertText(line.trimmed(), bold);
                // The table starts with one row and two columns, and the cursor lands in its first
                // cell. The next option line therefore finds a current table; it appends its own
                // row, so this first one stays empty.
                cursor.insertTable(1, 2, tf);
            }
        }

        // Moves the widget's own cursor to the top, so that the list opens at its beginning.
        ui->helpMessage->moveCursor(QTextCursor::Start);
        ui->scrollArea->setVisible(false);
        ui->aboutLogo->setVisible(false);
        // The option list fills the dialog: the pictures and the space kept
        // for them give way.
        ui->frame->setVisible(false);
        ui->label->setVisible(false);
        ui->label1->setVisible(false);
        ui->horizontalSpacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        ui->verticalSpacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        ui->verticalSpacer_2->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The layout's first item takes the spare height.
        ui->verticalLayout_4->setStretch(0, 1);
        // Changing a spacer's size does not tell its layout; a layout works out its geometry again
        // after it is invalidated.
        ui->verticalLayout_4->invalidate();
    }
}

HelpMessageDialog::~HelpMessageDialog()
{
    // The generated class is no QObject, so no parent deletes it.
    delete ui;
}

// The text is passed as an argument and not as the format, so percent signs in it are printed as
// they are. It is converted to the local 8-bit encoding for the terminal.
void HelpMessageDialog::printToConsole()
{
    const QString strUsage = text + "\n";
    std::fprintf(stdout, "%s", strUsage.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Prints nothing in spite of its name; a caller that wants console output calls printToConsole().
void HelpMessageDialog::showOrPrint()
{
    exec();
}

// Connected by its name in setupUi(): it answers the accepted signal of the object called
// okButton. Renaming either one breaks the link without a compile error.
void HelpMessageDialog::on_okButton_accepted()
{
    close();
}

ShutdownWindow::ShutdownWindow(QWidget* parent, Qt::WindowFlags f) : QWidget(parent, f)
{
    QVBoxLayout* layout = new QVBoxLayout();
    layout->addWidget(new QLabel(tr("%1 is shutting down...").arg(tr("TAVRIN Core")) + "<br /><br />" +
                                 tr("Do not shut down the computer until this window disappears.")));
    setLayout(layout);
}

// The window gets no parent, so it is a top-level window that can stay up while the main window is
// hidden or destroyed.
QWidget* ShutdownWindow::showShutdownWindow(TAVRINGUI* window)
{
    if (!window) return nullptr;

    QWidget* shutdownWindow = new ShutdownWindow();
    shutdownWindow->setWindowTitle(window->windowTitle());

    // Its real size, not the default one of a window never shown, so that
    // its centre lands on the main window's.
    shutdownWindow->adjustSize();
    // Half of the new window's size is taken off the main window's centre. With the centre at
    // (500, 400) and a size of 300 by 100, the corner goes to (350, 350).
    const QPoint global = window->mapToGlobal(window->rect().center());
    shutdownWindow->move(global.x() - shutdownWindow->width() / 2, global.y() - shutdownWindow->height() / 2);
    shutdownWindow->show();
    return shutdownWindow;
}

// An ignored close event keeps the window open, and that holds for close() called from code too.
// The owner has to hide or delete it.
void ShutdownWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
