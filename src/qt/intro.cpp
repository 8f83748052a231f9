#include "qt/intro.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/logging.h"
#include "qt/guiutil.h"

#include <QDir>
#include <QMessageBox>
#include <QSettings>

QString Intro::getDefaultDataDirectory()
{
    return GUIUtil::boostPathToQString(GetDefaultDataDir());
}

bool Intro::pickDataDirectory()
{
    if (!GetArg("-datadir", "").empty()) return true;

    QSettings settings;
    QString dataDir = settings.value("strDataDir", getDefaultDataDirectory()).toString();

    if (!QDir(dataDir).exists() || GetBoolArg("-choosedatadir", DEFAULT_CHOOSE_DATADIR) ||
        settings.value("fReset", false).toBool() || GetBoolArg("-resetguisettings", false)) {
        // The chooser's dialog would open here prefilled with the candidate;
        // it is taken as if confirmed with OK.
        // Written straight to the log: the GUI's message handler is not
        // installed yet, and the log keeps the line until it opens.
        LogPrintStr("GUI: data-directory chooser not built yet; using " + dataDir.toStdString() + "\n");
        try {
            // With its missing parents: a fresh home has no ~/.local/share yet.
            CreatePrivateDirectories(GUIUtil::qstringToBoostPath(dataDir));
        } catch (const fs::filesystem_error&) {
            QMessageBox::critical(nullptr, tr("TAVRIN Core"),
                                  tr("Error: Specified data directory \"%1\" cannot be created.").arg(dataDir));
            return false;
        }
        settings.setValue("strDataDir", dataDir);
        settings.setValue("fReset", false);
    }
    if (dataDir != getDefaultDataDirectory()) {
        SoftSetArg("-datadir", GUIUtil::qstringToBoostPath(dataDir).string());
    }
    return true;
}
