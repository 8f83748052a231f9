// The chart viewer's files: the tree under "mini" in the network's data
// directory, kept equal to the program's resources under
// ":/charts/res/charts/", and where the viewer is started from. GUI thread.
#ifndef TAVRIN_QT_CHARTVIEWER_H
#define TAVRIN_QT_CHARTVIEWER_H

#include "base/fs.h"

#include <QString>

#include <string>

/** The resource folder of the viewer's files. */
extern const char* const CHART_RESOURCE_ROOT;

/** Creates the directory `dir` when nothing stands at its path (its parent
 *  must exist); true when it exists or was made. False with strError when a
 *  file stands in its place; a failing filesystem call throws
 *  fs::filesystem_error. */
bool createDirChartPage(const fs::path& dir, std::string& strError);

/** Makes `target` equal to the resource `resource`: a target of the same
 *  size and bytes is left alone, a missing or differing one is written to a
 *  temporary file and renamed over it, with mode 0700 when fExecutable, else
 *  0600. *pfWritten tells whether it was written. False with strError when the
 *  resource cannot be read (nothing is written) or the write fails. */
bool createFileChartPage(const fs::path& target, const QString& resource, bool fExecutable, std::string& strError,
                         bool* pfWritten);

struct ChartViewerResult {
    /** The program carries the viewer's resources. */
    bool fIncluded = false;
    /** Why the tree is not complete; empty when it is. */
    std::string strError;
    /** The viewer program, absolute. */
    fs::path pathViewer;
};

/** Completes the viewer's tree under netDataDir/mini, step by step, stopping
 *  at the first failure; no filesystem error escapes. Logs each directory
 *  made and each file written. */
ChartViewerResult WriteChartViewer(const fs::path& netDataDir);

#endif // TAVRIN_QT_CHARTVIEWER_H
