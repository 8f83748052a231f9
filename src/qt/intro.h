// The data-directory chooser's shared knowledge: where the node keeps its data
// by default, and the start-up choice of the data directory. GUI thread only.
#ifndef TAVRIN_QT_INTRO_H
#define TAVRIN_QT_INTRO_H

#include <QCoreApplication>
#include <QString>

/** Whether the chooser shows at every start by default. */
static const bool DEFAULT_CHOOSE_DATADIR = false;

class Intro
{
    Q_DECLARE_TR_FUNCTIONS(Intro)

public:
    /** The node's default data directory as display text. */
    static QString getDefaultDataDirectory();

    /** Settles the data directory before the configuration file is read:
     *  "-datadir", else the stored or default one, created when it is missing
     *  or a choice was asked for; a directory other than the default is
     *  soft-set as "-datadir". False when the user declined. */
    static bool pickDataDirectory();
};

#endif // TAVRIN_QT_INTRO_H
