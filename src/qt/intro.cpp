#include "qt/intro.h"

#include "base/datadir.h"
#include "qt/guiutil.h"

QString Intro::getDefaultDataDirectory()
{
    return GUIUtil::boostPathToQString(GetDefaultDataDir());
}
