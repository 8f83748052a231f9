// The translation hook of user-visible texts: the GUI connects its translator
// to translationInterface, and _() asks it, falling back to the English text.
#ifndef TAVRIN_BASE_TRANSLATION_H
#define TAVRIN_BASE_TRANSLATION_H

#include <boost/signals2/last_value.hpp>
#include <boost/signals2/signal.hpp>

#include <string>

/** The process-wide translation hook. */
class CTranslationInterface
{
public:
    /** Takes the English text of a message; the last connected handler's answer wins. */
    boost::signals2::signal<std::string(const char* psz), boost::signals2::optional_last_value<std::string>> Translate;
};

extern CTranslationInterface translationInterface;

/** The translation of `psz`, or `psz` itself when no translator answers. */
inline std::string _(const char* psz)
{
    const boost::optional<std::string> rv = translationInterface.Translate(psz);
    return rv ? *rv : std::string(psz);
}

#endif
