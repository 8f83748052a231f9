// The data-directory chooser's shared knowledge: where the node keeps its data
// by default. GUI thread only.
#ifndef TAVRIN_QT_INTRO_H
#define TAVRIN_QT_INTRO_H

#include <QString>

class Intro
{
public:
    /** The node's default data directory as display text. */
    static QString getDefaultDataDirectory();
};

#endif // TAVRIN_QT_INTRO_H
