/*
 * Unpacks a bundled viewer program and its support files from the Qt resources into the network's
 * data directory. A fixed, ordered list of steps drives the work: each step's components give both
 * the path on disk and the resource path, which go to the directory or the file helper. Files that
 * already match are skipped, so a repeated run writes only what is missing or different. The first
 * failing step ends the run and leaves its reason in the result.
 */
#include "qt/chartviewer.h"

#include "base/datafiles.h"
#include "base/logging.h"
#include "qt/guiutil.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <vector>

const char* const CHART_RESOURCE_ROOT = ":/charts/res/charts/";

namespace {

/** The viewer program, relative to CHART_VIEWER_DIRNAME. */
const char* const VIEWER_NAME = "TAVRIN_CHARTSv2.exe";

/** One step of the tree: a directory, or a file with its resource (the same
 *  relative path under the resource folder). Paths are relative to the
 *  network's data directory. */
struct ChartStep {
    bool fDirectory;
    // The first component is the top directory on disk and has no counterpart in the resource
    // path.
    std::vector<const char*> vComponents;
};

// Each directory stands before its contents, because createDirChartPage makes one level only. A
// new nested file needs its parent steps listed ahead of it.
const std::vector<ChartStep>& ChartSteps()
{
    static const std::vector<ChartStep> vSteps{
        {true, {CHART_VIEWER_DIRNAME}},
        {false, {CHART_VIEWER_DIRNAME, "TAVRIN_CHARTSv2.exe"}},
        {false, {CHART_VIEWER_DIRNAME, "Qt5Core.dll"}},
        {false, {CHART_VIEWER_DIRNAME, "Qt5Gui.dll"}},
        {false, {CHART_VIEWER_DIRNAME, "Qt5Network.dll"}},
        {false, {CHART_VIEWER_DIRNAME, "Qt5Positioning.dll"}},
        {false, {CHART_VIEWER_DIRNAME, "Qt5Qml.dll"}},
        {false, {CHART_VIEWER_DIRNAME, "Qt5Quick.dll"}},
        {false, {CHART_VIEWER_DIRNAME, "Qt5WebChannel.dll"}},
        {false, {CHART_VIEWER_DIRNAME, "Qt5WebEngine.dll"}},
        {false, {CHART_VIEWER_DIRNAME, "Qt5WebEngineCore.dll"}},
        {false, {CHART_VIEWER_DIRNAME, "QtWebEngineProcess.exe"}},
        {true, {CHART_VIEWER_DIRNAME, "platforms"}},
        {false, {CHART_VIEWER_DIRNAME, "platforms", "qwindows.dll"}},
        {true, {CHART_VIEWER_DIRNAME, "QtQuick"}},
        {true, {CHART_VIEWER_DIRNAME, "QtQuick", "Window.2"}},
        {false, {CHART_VIEWER_DIRNAME, "QtQuick", "Window.2", "qmldir"}},
        {false, {CHART_VIEWER_DIRNAME, "QtQuick", "Window.2", "windowplugin.dll"}},
        {true, {CHART_VIEWER_DIRNAME, "QtQuick.2"}},
        {false, {CHART_VIEWER_DIRNAME, "QtQuick.2", "qmldir"}},
        {false, {CHART_VIEWER_DIRNAME, "QtQuick.2", "qtquick2plugin.dll"}},
        {true, {CHART_VIEWER_DIRNAME, "QtWebEngine"}},
        {false, {CHART_VIEWER_DIRNAME, "QtWebEngine", "qmldir"}},
        {false, {CHART_VIEWER_DIRNAME, "QtWebEngine", "qtwebengineplugin.dll"}},
        {true, {CHART_VIEWER_DIRNAME, "resources"}},
        {false, {CHART_VIEWER_DIRNAME, "resources", "icudtl.dat"}},
        {false, {CHART_VIEWER_DIRNAME, "resources", "qtwebengine_resources.pak"}},
    };
    return vSteps;
}

/** Whether the file at `path` holds exactly `data`; a file that cannot be
 *  read counts as differing. */
bool SameContent(const fs::path& path, const QByteArray& data)
{
    // The size test spares reading a file that must differ. file_size throws on failure, which
    // WriteChartViewer catches.
    if (static_cast<qint64>(fs::file_size(path)) != data.size()) return false;
    QFile file(GUIUtil::boostPathToQString(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Reads in pieces of 1 MiB to bound the memory used: 2.5 MiB of data takes reads of 1, 1 and
    // 0.5 MiB.
    const qint64 nChunk = 1 << 20;
    for (qint64 nPos = 0; nPos < data.size(); nPos += nChunk) {
        const QByteArray chunk = file.read(std::min(nChunk, data.size() - nPos));
        if (chunk.size() != std::min(nChunk, data.size() - nPos)) return false;
        if (std::memcmp(chunk.constData(), data.constData() + nPos, chunk.size()) != 0) return false;
    }
    // False when the file has grown past `data` since its size was taken. Empty data skips the
    // loop and is decided here.
    return file.atEnd();
}

} // namespace

bool createDirChartPage(const fs::path& dir, std::string& strError)
{
    // status() follows symbolic links, so a link to a directory counts as one.
    const fs::file_status status = fs::status(dir);
    if (fs::exists(status)) {
        if (fs::is_directory(status)) return true;
        strError = "Cannot create the directory " + dir.string() + ": another file stands in its place.";
        return false;
    }
    fs::create_directory(dir);
    LogPrintf("Step 1 - Write the .exe to filesystem (dirMini): %s \n", dir.string());
    return true;
}

bool createFileChartPage(const fs::path& target, const QString& resource, bool fExecutable, std::string& strError,
                         bool* pfWritten)
{
    *pfWritten = false;
    // The whole resource is read before the target is touched, so an unreadable one leaves the old
    // file as it was.
    QFile source(resource);
    if (!source.open(QIODevice::ReadOnly)) {
        strError = "Cannot read the resource " + resource.toStdString() + ".";
        return false;
    }
    const QByteArray data = source.readAll();
    // readAll() reports no error of its own; a length short of the expected size is the sign of
    // one.
    if (data.size() != source.size()) {
        strError = "Cannot read the resource " + resource.toStdString() + ".";
        return false;
    }

    const fs::file_status status = fs::status(target);
    if (fs::is_regular_file(status) && SameContent(target, data)) return true;
    // Anything but a regular file, such as a directory, is refused rather than replaced.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        strError = "Cannot write " + target.string() + ": another kind of file stands in its place.";
        return false;
    }

    QSaveFile file(GUIUtil::boostPathToQString(target));
    // Without the fallback, open() fails where no temporary file can be made, instead of
    // overwriting the target in place.
    file.setDirectWriteFallback(false);
    const QFileDevice::Permissions perms = fExecutable ?
        (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) :
        (QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The permissions are set before the rename in commit(), so the new file appears under its
    // final name with its mode already in place. A failure at any of the four calls skips the
    // rest.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(perms) || file.write(data) != data.size() ||
        !file.commit()) {
        // The error text is taken first, because cancelWriting() sets an error of its own.
        strError = "Cannot write " + target.string() + ": " + file.errorString().toStdString();
        file.cancelWriting();
        return false;
    }
    *pfWritten = true;
    LogPrintf("**Step 1 - Write the .exe to filesystem (file): %s \n", target.string());
    return true;
}

ChartViewerResult WriteChartViewer(const fs::path& netDataDir)
{
    ChartViewerResult result;
    const QString strRoot = CHART_RESOURCE_ROOT;
    result.fIncluded = QFile::exists(strRoot + VIEWER_NAME);
    result.pathViewer = fs::absolute(netDataDir / CHART_VIEWER_DIRNAME / VIEWER_NAME);
    // Without the resources nothing is written and strError stays empty; callers tell this case by
    // fIncluded. pathViewer is set either way.
    if (!result.fIncluded) return result;

    try {
        for (const ChartStep& step : ChartSteps()) {
            fs::path target = netDataDir;
            QString resource = strRoot;
            for (size_t i = 0; i < step.vComponents.size(); ++i) {
                target /= step.vComponents[i];
                // For mini, QtQuick, Window.2, qmldir the target ends in
                // mini/QtQuick/Window.2/qmldir and the resource is
                // :/charts/res/charts/QtQuick/Window.2/qmldir. The component at 1 gets no slash
                // because the root already ends in one.
                if (i > 0) resource += QString(i > 1 ? "/" : "") + step.vComponents[i];
            }
            if (step.fDirectory) {
                // Files from earlier steps stay on disk after a failure; the next run finds them
                // equal and moves on.
                if (!createDirChartPage(target, result.strError)) return result;
            } else {
                bool fWritten = false;
                // Only the viewer program itself gets the owner's execute permission.
                const bool fViewer = step.vComponents.size() == 2 && std::string(step.vComponents[1]) == VIEWER_NAME;
                if (!createFileChartPage(target, resource, fViewer, result.strError, &fWritten)) return result;
            }
        }
    } catch (const fs::filesystem_error& e) {
        result.strError = std::string("The chart viewer's files cannot be written: ") + e.what();
    }
    return result;
}
